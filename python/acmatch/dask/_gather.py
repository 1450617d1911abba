"""The DataFrame class of find_all's results: a Dask DataFrame whose
compute() joins its partitions with frames.joined, so that the client holds
the rows once. Everything else is Dask's: any operation on it gives a
plain Dask DataFrame, and persist() one of this class. It imports
dask.dataframe, so it is imported when a frame is made, not before."""
import dask.dataframe

from . import _frames


class gathered_frame(dask.dataframe.DataFrame):
    def __dask_postcompute__(self):
        return _frames.joined, ()
