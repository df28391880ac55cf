"""taloncrest: the Python package around the native kernel module `_kernel`."""

from . import _kernel

__all__ = ["_kernel"]
