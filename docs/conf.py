"""Sphinx configuration of the zelk documentation site (`make docs`).

The reference pages are generated from the docstrings of the installed
package, so the site documents exactly what `import zelk` gives; `make docs`
installs the extension into the project's environment first. The doctest
builder then runs every example of the pages and of those docstrings.
"""

import doctest

import sphinx

import zelk  # noqa: F401  (fails early when the package is not installed)

project = "zelk"
copyright = "the zelk developers"
author = "the zelk developers"
release = version = "0.1.0"

extensions = [
    "sphinx.ext.autodoc",
    "sphinx.ext.doctest",
    "sphinx.ext.intersphinx",
    "numpydoc",
]

# Only the reStructuredText pages: the Markdown notes in this folder
# (architecture, decisions, benchmark log) are for developers and stay on
# the repository.
source_suffix = {".rst": "restructuredtext"}
exclude_patterns = ["_build", "decisions"]
root_doc = "index"

html_theme = "furo"
html_title = f"zelk {release}"
html_theme_options = {"navigation_with_keys": True}

# The static-method documenter below plugs into the class-based autodoc,
# which Sphinx 9 keeps behind this switch.
if sphinx.version_info >= (9,):
    autodoc_use_legacy_class_based = True
autodoc_member_order = "groupwise"
autodoc_typehints = "none"
autodoc_default_options = {"members": True, "undoc-members": False, "special-members": "__init__"}
# The class docstring, then the constructor's (its parameters).
autoclass_content = "class"

numpydoc_show_class_members = False
numpydoc_class_members_toctree = False
numpydoc_xref_param_type = False

# No network at build time: the cross-references to other projects' pages
# stay plain text.
intersphinx_mapping = {}

# Every example (the pages' and the docstrings') runs with these names.
doctest_global_setup = """
import numpy as np
import zelk
"""
# `...` stands for the elided part of a long value or message.
doctest_default_flags = doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE | doctest.DONT_ACCEPT_TRUE_FOR_1


def setup(app):
    """Static methods of the extension (``from_json``, ``from_checkpoint``,
    ``OrderBookEvent.snapshot`` ...) are plain nanobind functions in their
    class's dictionary, which autodoc would take for data attributes: document
    them as static methods, with the signature line of their docstring."""
    from sphinx.ext.autodoc import AttributeDocumenter, ClassDocumenter, MethodDocumenter

    from zelk import _zelk

    function_type = type(vars(_zelk.FeatureExtractor)["from_json"])

    class StaticFunctionDocumenter(MethodDocumenter):
        objtype = "extensionstaticmethod"
        directivetype = "method"
        # Above the attribute documenter, which would claim them first.
        priority = AttributeDocumenter.priority + 1

        @classmethod
        def can_document_member(cls, member, membername, isattr, parent):
            return isinstance(parent, ClassDocumenter) and isinstance(member, function_type)

        def add_directive_header(self, sig):
            super().add_directive_header(sig)
            self.add_line("   :staticmethod:", self.get_sourcename())

    app.add_autodocumenter(StaticFunctionDocumenter)
