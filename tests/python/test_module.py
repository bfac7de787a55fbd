import _cadentia


def test_module_reports_its_version():
    assert _cadentia.__version__ == "0.2.17"


def test_package_reexports_the_module_version():
    import cadentia

    assert cadentia.__version__ == _cadentia.__version__
