"""Prints the folder, relative to an install prefix, where the Python interpreter that runs
this script finds packages installed under that prefix: the package folder of its own
search path that lies under the prefix (on Debian lib/python3/dist-packages for /usr and
lib/python3.X/dist-packages for /usr/local), else the standard site-packages folder."""

import os
import sys
import sysconfig

prefix = os.path.abspath(sys.argv[1])
found = [os.path.abspath(p) for p in sys.path
         if p and os.path.basename(p) in ("dist-packages", "site-packages")
         and os.path.abspath(p).startswith(prefix + os.sep)]
# A folder every Python 3 of the system reads (Debian's python3/dist-packages) before one
# of this version only.
found.sort(key=lambda p: os.path.basename(os.path.dirname(p)) != "python3")
folder = found[0] if found else sysconfig.get_path("purelib", "posix_prefix", {"base": prefix, "platbase": prefix})
print(os.path.relpath(folder, prefix))
