# SPDX-License-Identifier: MIT
"""Prints the folder where the running interpreter looks for compiled packages installed
under PREFIX (the only argument): cmake --install runs it, so the folder follows the
interpreter and the prefix given at install time, not at configure time.

Debian's interpreter reads its own packages from /usr/lib/python3/dist-packages ('deb_system')
and the local ones from /usr/local/lib/python3.X/dist-packages ('posix_local', whose paths
add "local" to the base); a virtual environment reads its own prefix; any other prefix gets
the interpreter's scheme for a prefix ('posix_prefix', 'nt').
"""

import os
import sys
import sysconfig


def site_dir(prefix):
    prefix = os.path.normpath(prefix)
    schemes = sysconfig.get_scheme_names()
    scheme, base = None, prefix
    system = os.path.normpath(sys.base_prefix)
    if prefix == system and "deb_system" in schemes:
        scheme = "deb_system"
    elif prefix == os.path.join(system, "local") and "posix_local" in schemes:
        scheme, base = "posix_local", os.path.normpath(sys.base_prefix)
    elif prefix == os.path.normpath(sys.prefix):
        default = getattr(sysconfig, "get_default_scheme", None)  # Python 3.10 on
        scheme = default() if default else sysconfig._get_default_scheme()
    else:
        scheme = "nt" if os.name == "nt" else "posix_prefix"
    return sysconfig.get_path("platlib", scheme, vars={"base": base, "platbase": base})


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: site_dir.py PREFIX")
    print(site_dir(sys.argv[1]))
