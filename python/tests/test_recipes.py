"""The Python block of docs/recipes.md, run as it stands, prints the text block after it."""
import contextlib
import io
import pathlib
import re


def test_the_pandas_recipe_prints_what_it_shows():
    doc = (pathlib.Path(__file__).parents[2] / "docs" / "recipes.md").read_text()
    blocks = re.findall(r"```python\n(.*?)```\n\n```text\n(.*?)```", doc, re.S)
    assert len(blocks) == 1
    code, shown = blocks[0]
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        exec(compile(code, "recipes.md", "exec"), {})
    assert printed.getvalue() == shown
