"""The version of keldran: the program, this Python package and the Debian package all take
it from this line (CMake reads it when it configures the build)."""

__version__ = "0.1.0"
