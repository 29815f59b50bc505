"""The extension is built by CMake beforehand; this only says that the wheel holds one, so that
it is tagged for this interpreter and platform rather than as pure Python."""

from setuptools import setup
from setuptools.dist import Distribution


class _Binary(Distribution):
    def has_ext_modules(self):
        return True


setup(distclass=_Binary)
