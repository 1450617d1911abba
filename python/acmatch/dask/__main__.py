"""python3 -m acmatch.dask: see acmatch.dask._command. The tasks' functions
live in the package's modules, which workers import, so that none is
pickled by value from __main__."""
import sys

from acmatch.dask._command import main

sys.exit(main())
