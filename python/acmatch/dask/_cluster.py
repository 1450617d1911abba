"""The automaton on the workers, and the threads there are to run on.

An automaton goes to a cluster once per client: its pickled state is the
argument of one task, which every worker then holds the result of. The
client keeps that future while it is among the last KEPT_AUTOMATA it sent,
so a second call with the same automaton sends nothing. Each worker process
loads the state in place once and keeps the last KEPT_AUTOMATA it used, by
the token it was sent with (the BLAKE2 hash of the state, made once per
automaton object).
"""
import collections
import concurrent.futures
import hashlib
import os
import pickle
import threading
import uuid
import warnings
import weakref

from .. import Automaton

KEPT_AUTOMATA = 2  # automata a worker process keeps loaded, and a client keeps sent

# Per worker process: the automata loaded, by the token they were sent with,
# the most recently used last.
_loaded = collections.OrderedDict()
_loading = threading.Lock()

# Per client process: each automaton's token, and each client's futures of
# the automata it sent, by token, the most recently used last.
_tokens = weakref.WeakKeyDictionary()
_sent = weakref.WeakKeyDictionary()
_sending = threading.Lock()


def loaded(token, saved):
    """The automaton whose pickled state is `saved` (or `saved` itself, in
    this process), loaded once per process while it is among the last few
    used."""
    if isinstance(saved, Automaton):
        return saved
    with _loading:
        automaton = _loaded.get(token)
        if automaton is None:
            automaton = Automaton.__new__(Automaton)
            automaton.__setstate__(saved)
            _loaded[token] = automaton
            while len(_loaded) > KEPT_AUTOMATA:
                _loaded.popitem(last=False)
        _loaded.move_to_end(token)
        return automaton


def token_of(automaton):
    """The automaton's token: the hash of its pickled state (its saved bytes
    and the patterns as given), made once per automaton."""
    token = _tokens.get(automaton)
    if token is None:
        state = pickle.dumps(automaton.__getstate__(), protocol=5)
        token = "acmatch-" + hashlib.blake2b(state, digest_size=16).hexdigest()
        _tokens[automaton] = token
    return token


def shipped(automaton, client):
    """The token and what the tasks take for the automaton: with a client, a
    future of its pickled state, sent to the cluster once as the argument
    of a task that every worker then holds the result of (unlike data
    scattered with no recipe, Dask can make it again if every worker that
    held it dies), and sent again only once the client has let it go or
    lost it; without one, the automaton itself."""
    token = token_of(automaton)
    if client is None:
        return token, automaton
    with _sending:
        sent = _sent.setdefault(client, collections.OrderedDict())
        future = sent.get(token)
        if future is None or future.status not in ("pending", "finished"):
            future = _send(automaton, client, token)
            sent[token] = future
            while len(sent) > KEPT_AUTOMATA:
                sent.popitem(last=False)
        sent.move_to_end(token)
    return token, future


def _send(automaton, client, token):
    with warnings.catch_warnings():
        # The bytes are meant to ride in this one task; Dask would warn of
        # their size and print the start of them.
        warnings.filterwarnings("ignore", message="Large object of size")
        future = client.submit(_identity, automaton.__getstate__(), key=f"{token}-saved-{uuid.uuid4().hex}",
                               pure=False)
    client.replicate([future])
    return future


def _identity(value):
    return value


def local_threads():
    """The cores this process may run on."""
    return len(os.sched_getaffinity(0)) or 1


def threads_of(client):
    """The threads a run has: the cluster's, summed over its workers, or,
    with no client, Dask's local scheduler's (its num_workers setting, or
    a thread a core)."""
    if client is None:
        import dask

        return max(1, dask.config.get("num_workers", None) or local_threads())
    return max(1, sum(client.nthreads().values()))


def automaton_for(patterns_or_automaton, ascii_case_insensitive, whole_words=False, match_kind="overlapping",
                  ignore_case=False):
    """The automaton a call walks with: the one given, if it was built with
    the options asked for, or one built from the patterns with them."""
    if isinstance(patterns_or_automaton, Automaton):
        a = patterns_or_automaton
        asked = {"ascii_case_insensitive": ascii_case_insensitive, "whole_words": whole_words,
                 "ignore_case": ignore_case}
        for name, value in asked.items():
            if value and not getattr(a, name):
                raise ValueError(f"{name}=True needs an Automaton built with it, or the patterns")
        if match_kind != "overlapping" and a.match_kind != match_kind:
            raise ValueError(f"match_kind={match_kind!r} needs an Automaton built with it, or the patterns")
        return a
    return Automaton(patterns_or_automaton, ascii_case_insensitive=ascii_case_insensitive, whole_words=whole_words,
                     match_kind=match_kind, ignore_case=ignore_case)


class in_process:
    """Runs tasks on threads of this process, as a client runs them on a
    cluster: the walks release the GIL, so the threads use every core."""

    def __init__(self):
        self.threads = local_threads()
        self.pool = concurrent.futures.ThreadPoolExecutor(max_workers=self.threads)

    def submit(self, fn, *args, **_):
        return self.pool.submit(fn, *args)

    def close(self):
        self.pool.shutdown(cancel_futures=True)
