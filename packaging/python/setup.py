"""The part of the wheel that pyproject.toml cannot say, the tag py3-none-PLATFORM
(PLATFORM from setup.cfg, which scripts/package-wheels writes):
the package holds no extension module, only a library that it loads with
ctypes, so any Python 3 on that platform takes it, and it installs among the
platform's files (platlib), not the pure-Python ones."""
from setuptools import setup
from setuptools.dist import Distribution
from wheel.bdist_wheel import bdist_wheel


class BinaryDistribution(Distribution):
    """A package that holds a binary for one platform, though no extension."""

    def has_ext_modules(self):
        return True


class PlatformWheel(bdist_wheel):
    def get_tag(self):
        return "py3", "none", self.plat_name


setup(distclass=BinaryDistribution, cmdclass={"bdist_wheel": PlatformWheel})
