# The `os` module of a firmware built without statvfs.
from os import *

__name__ = "os"
del __file__
del statvfs
