# Put first on PYTHONPATH, this stands for a system without numpy: importing
# it fails as importing a package that is not installed does.
raise ImportError("No module named 'numpy'")
