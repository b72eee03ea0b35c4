"""Every public callable of zelk, zelk.tables, zelk.sklearn and zelk.backfill
carries a numpydoc docstring: its parameters, what it returns, what it raises,
and examples (which the documentation build runs as doctests). The generated
type stubs keep the docstrings."""

import ast
import inspect
import pathlib
import re

import pytest

import zelk
import zelk.backfill
import zelk.sklearn
import zelk.tables
from zelk import _zelk

# Members that cannot fail once their arguments have been converted: they
# need no Raises section.
CANNOT_FAIL = {
    "FeatureExtractorSpec.indicator_count",
    "FeatureExtractorSpec.output_count",
    "FeatureExtractorSpec.feature_ids",
    "PipelineSpec.copy",
    "PipelineSpec.feature_ids",
    "PipelineSpec.raw_feature_ids",
    "ScalarStage.__init__",
    "ScalarStage.ema",
    "ScalarStage.sma",
    "ScalarStage.identity",
    "ScalarStage.lagged",
    "ScalarStage.standard_scale",
    "ScalarStage.copy",
    "FeatureExtractor.feature_names",
    "FeatureExtractor.n_features",
    "FeatureExtractor.active_feature_count",
    "ModelInputPipeline.feature_names",
    "ModelInputPipeline.raw_feature_names",
    "ModelInputPipeline.n_features",
    "ModelInputPipeline.active_feature_count",
    "Session",
    "SessionResult",
}


def extension_callables():
    for class_name in _zelk.__all__:
        cls = getattr(_zelk, class_name)
        if not isinstance(cls, type):
            continue
        for name, member in vars(cls).items():
            if isinstance(member, property) or (name.startswith("_") and name != "__init__"):
                continue
            if name == "__init__" and not (member.__doc__ or "").startswith("__init__("):
                continue  # no constructor of the binding's (OrderBookEvent, WarmupPolicy)
            if callable(member):
                yield f"{class_name}.{name}", member


def python_callables():
    for module, names in [
        (zelk.tables, ["replay", "replay_parquet"]),
        (zelk.sklearn, ["to_pipeline_spec"]),
        (zelk.backfill, ["backfill", "replay_session", "Session", "SessionResult"]),
    ]:
        assert sorted(names) == sorted(n for n in module.__all__ if callable(getattr(module, n)))
        for name in names:
            yield name, getattr(module, name)


CALLABLES = dict(extension_callables()) | dict(python_callables())


def sections(doc):
    """{section title: its text} of a numpydoc docstring."""
    doc = inspect.cleandoc(doc)
    found = {}
    parts = re.split(r"^(\w[\w ]*)\n-{3,}\n", doc, flags=re.MULTILINE)
    for title, body in zip(parts[1::2], parts[2::2]):
        found[title] = body
    return found


def documented_parameters(text):
    names = set()
    for line in text.splitlines():
        if line and not line.startswith(" "):
            names |= {n.strip() for n in line.split(" : ")[0].split(",")}
    return names


def parameters_and_return(name, obj):
    """(parameter names, whether it returns a value) from the signature."""
    doc = obj.__doc__
    if name in {"Session", "SessionResult"}:
        fields = [f.name for f in obj.__dataclass_fields__.values()]
        return (fields if name == "Session" else []), False
    if inspect.isfunction(obj):
        signature = inspect.signature(obj)
        names = [p for p in signature.parameters if p != "runtime" or name.startswith("replay")]
        returns = signature.return_annotation not in ("None", None)
        return names, returns
    # nanobind puts the signature on the first line of the docstring:
    # "name(self, a: T, *, b: U = d) -> R", whose types need not be Python.
    first = doc.split("\n", 1)[0]
    inside, _, result = first.partition("(")[2].rpartition(") -> ")
    names, depth, current = [], 0, ""
    for char in inside + ",":
        if char in "([{":
            depth += 1
        elif char in ")]}":
            depth -= 1
        if char == "," and depth == 0:
            names.append(re.split(r"[:=]", current)[0].strip())
            current = ""
        else:
            current += char
    names = [n for n in names if n not in ("self", "*", "")]
    returns = result != "None" and not name.endswith(".__init__")
    return names, returns


@pytest.mark.parametrize("name", sorted(CALLABLES))
def test_numpydoc_sections(name):
    obj = CALLABLES[name]
    doc = obj.__doc__
    assert doc, name
    found = sections(doc)
    parameters, returns = parameters_and_return(name, obj)
    if parameters:
        assert "Parameters" in found or "Attributes" in found, name
        documented = documented_parameters(found.get("Parameters", found.get("Attributes", "")))
        assert set(parameters) <= documented, (name, set(parameters) - documented)
    if returns:
        assert "Returns" in found, name
    if name not in CANNOT_FAIL:
        assert "Raises" in found, name
    assert "Examples" in found and ">>> " in found["Examples"], name


def test_raises_sections_name_exception_types():
    for name, obj in CALLABLES.items():
        raises = sections(obj.__doc__).get("Raises")
        if raises is None:
            continue
        types = [line.strip() for line in raises.splitlines() if line and not line.startswith(" ")]
        assert types, name
        for line in types:
            for exception in line.split(","):
                assert exception.strip() in {"ValueError", "TypeError", "ImportError"}, (name, line)


def test_stubs_keep_the_docstrings():
    stub = ast.parse(pathlib.Path(_zelk.__file__).with_name("_zelk.pyi").read_text())
    classes = {node.name: node for node in stub.body if isinstance(node, ast.ClassDef)}
    checked = 0
    for name, obj in extension_callables():
        class_name, member = name.split(".")
        functions = [
            node
            for node in classes[class_name].body
            if isinstance(node, ast.FunctionDef) and node.name == member
        ]
        assert functions, name
        for function in functions:
            docstring = ast.get_docstring(function)
            assert docstring and "Examples" in docstring, name
            checked += 1
    assert checked >= 80
