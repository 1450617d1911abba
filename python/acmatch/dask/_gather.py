"""The DataFrame class of find_all's results: a Dask DataFrame whose
compute() joins its partitions with frames.joined, so that the client holds
the rows once, and, on a distributed client, takes them from the workers
straight (the scheduler serves only those it cannot reach) unless the
caller says `direct`. Everything else is Dask's: any operation on it gives
a plain Dask DataFrame, and persist() one of this class. It imports
dask.dataframe, so it is imported when a frame is made, not before."""
import dask.base
import dask.dataframe

from . import _frames


class gathered_frame(dask.dataframe.DataFrame):
    def __dask_postcompute__(self):
        return _frames.joined, ()

    def compute(self, **kwargs):
        if "direct" not in kwargs and _client_of(self, kwargs) is not None:
            kwargs["direct"] = True
        return super().compute(**kwargs)


def _client_of(collection, kwargs):
    """The distributed client compute(**kwargs) runs `collection` on, or None."""
    import sys

    distributed = sys.modules.get("distributed")
    if distributed is None:
        return None
    get = dask.base.get_scheduler(get=kwargs.get("get"), scheduler=kwargs.get("scheduler"),
                                  collections=[collection])
    client = getattr(get, "__self__", None)
    return client if isinstance(client, distributed.Client) else None
