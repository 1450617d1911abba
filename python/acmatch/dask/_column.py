"""find_in_column and replace_in_column: the texts of a frame's column,
walked partition by partition on the workers, the results aligned with
the frame's index and divisions."""
from . import _cluster, _frames


def _dask_frame(frame, column):
    """`frame` as a Dask DataFrame (a pandas one as one partition), which
    must have `column`."""
    import dask.dataframe
    import pandas

    if isinstance(frame, pandas.DataFrame):
        frame = dask.dataframe.from_pandas(frame, npartitions=1, sort=False)
    if column not in frame.columns:
        raise KeyError(f"the frame has no column {column!r}; it has {list(frame.columns)}")
    return frame


def _shipped(automaton, client):
    """The token and what a partition's delayed task takes for the
    automaton: the future sent to the cluster, or, with no client, the
    automaton as one node of the graph."""
    import dask

    token, saved = _cluster.shipped(automaton, client)
    if client is None:
        saved = dask.delayed(saved, name=token + "-automaton")
    return token, saved


def _column_frame(token, saved, part, column, ends, patterns):
    import pandas

    automaton = _cluster.loaded(token, saved)
    # One thread: the partitions are what runs side by side.
    try:
        rows, starts, *rest = automaton.find_in_texts(part[column], 1, ends=ends)
    except (TypeError, ValueError) as e:
        raise _at_label(e, part.index) from None
    return pandas.DataFrame(_frames.columns(starts, rest[0] if ends else None, rest[-1], patterns),
                            index=part.index.take(rows))


def _at_label(error, index):
    """`error`, raised for "text N" of a partition, naming that row by its
    label in the frame's index instead of its place in the partition."""
    words = str(error)
    head, _, tail = words.partition(" ")
    number, space, rest = tail.partition(" ")
    if head != "text" or not number.isdigit() or not space:
        return error
    return type(error)(f"text at index {index[int(number)]!r} {rest}")


def find_in_column(patterns_or_automaton, frame, column, client=None, ends=False, pattern=False,
                   ascii_case_insensitive=False, whole_words=False, match_kind="overlapping", ignore_case=False):
    """Every occurrence in each text of `frame[column]` (a Dask or pandas
    DataFrame; str or bytes texts, each walked on its own, as
    Automaton.find_in_texts walks them) as a Dask DataFrame indexed by the
    frame's index (the text's row: frame.join(found) puts them side by
    side), with columns start (int64, offsets in the text: characters for a
    str beyond ASCII), with `ends` end (int64), id (int32) and with
    `pattern` the pattern as given (categorical); partition by partition,
    with the frame's divisions. The automaton goes to the cluster once, as
    find_all sends it; patterns_or_automaton and the options are
    find_all's. A text that is None or NaN raises TypeError when computed."""
    import dask
    import dask.dataframe

    frame = _dask_frame(frame, column)
    automaton = _cluster.automaton_for(patterns_or_automaton, ascii_case_insensitive, whole_words, match_kind,
                                       ignore_case)
    token, saved = _shipped(automaton, client)
    patterns = _frames.pattern_categories(automaton) if pattern else None
    shared = _frames.once(patterns, token + "-patterns") if pattern else None
    parts = [dask.delayed(_column_frame, pure=True)(token, saved, part, column, ends, shared)
             for part in frame[[column]].to_delayed()]
    meta = _frames.meta({}, patterns, ends)
    meta.index = frame._meta.index[:0]
    return dask.dataframe.from_delayed(parts, meta=meta, divisions=frame.divisions, verify_meta=False)


def _replaced_series(token, saved, part, column, replacements, mask):
    import pandas

    automaton = _cluster.loaded(token, saved)
    try:
        if mask is not None:
            rows = automaton.mask_in_texts(part[column], mask, 1)
        else:
            rows = automaton.replace_in_texts(part[column], replacements, 1)
    except (TypeError, ValueError) as e:
        raise _at_label(e, part.index) from None
    return pandas.Series(list(rows), index=part.index, name=column, dtype=object)


def replace_in_column(patterns_or_automaton, frame, column, replacements=None, client=None, mask=None,
                      ascii_case_insensitive=False, whole_words=False, match_kind="overlapping", ignore_case=False):
    """Each text of `frame[column]` (a Dask or pandas DataFrame) rewritten as
    Automaton.replace rewrites it (`replacements`: one str or bytes, a
    sequence by id, or a mapping from pattern; with `mask`, a character,
    as Automaton.mask instead), as a Dask Series aligned with the frame's
    index and divisions, named after the column; the walks on the
    workers, partition by partition, the automaton sent once as find_all
    sends it. A mapping's keys are checked here, before anything runs."""
    import dask
    import dask.dataframe
    import pandas

    frame = _dask_frame(frame, column)
    automaton = _cluster.automaton_for(patterns_or_automaton, ascii_case_insensitive, whole_words, match_kind,
                                       ignore_case)
    by_id = None if mask is not None else automaton._by_id(replacements)
    token, saved = _shipped(automaton, client)
    parts = [dask.delayed(_replaced_series, pure=True)(token, saved, part, column, by_id, mask)
             for part in frame[[column]].to_delayed()]
    meta = pandas.Series([], index=frame._meta.index[:0], name=column, dtype=object)
    return dask.dataframe.from_delayed(parts, meta=meta, divisions=frame.divisions, verify_meta=False)


