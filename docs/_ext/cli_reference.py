"""The command-line reference, made from the tool's own argparse parser.

The directive ``corvane-cli`` writes a section for the main command and one
for each subcommand: its description, its usage, every argument with its
help, and the main command's epilog (the exit statuses). What `corvane
--help` shows and what the site shows can then never disagree.
"""

from __future__ import annotations

import argparse

from docutils import nodes
from sphinx.application import Sphinx
from sphinx.util.docutils import SphinxDirective

# The width the usage lines are laid out for, whatever the terminal.
COLUMNS = 88


def plain(text: str) -> nodes.paragraph:
    """A paragraph of help as the terminal shows it: "--help" and "-" keep
    their hyphens and quotes rather than turning typographic."""
    paragraph = nodes.paragraph(text=text)
    paragraph["support_smartquotes"] = False
    return paragraph


class CliReference(SphinxDirective):
    has_content = False

    def run(self) -> list[nodes.Node]:
        from corvane_cli import cli

        cli.Formatter.columns = COLUMNS + 2
        parser = cli.build_parser()
        sections = [self.section(parser.prog, parser, parser.description or "")]
        for action in parser._actions:
            if isinstance(action, argparse._SubParsersAction):
                for name, sub in action.choices.items():
                    sections.append(self.section(f"{parser.prog} {name}", sub, sub.description or ""))
        return sections

    def section(self, title: str, parser: argparse.ArgumentParser, description: str) -> nodes.section:
        section = nodes.section(ids=[nodes.make_id(title)], names=[nodes.fully_normalize_name(title)])
        section += nodes.title(text=title)
        section += plain(description)
        section += nodes.literal_block(text=parser.format_usage().strip(), language="text")
        arguments = nodes.definition_list()
        formatter = parser._get_formatter()
        # The arguments first, then the options, as the usage line has them.
        for action in sorted(parser._actions, key=lambda action: bool(action.option_strings)):
            if action.help == argparse.SUPPRESS or isinstance(action, argparse._SubParsersAction):
                continue
            item = nodes.definition_list_item()
            term = nodes.term()
            term += nodes.literal(text=formatter._format_action_invocation(action))
            item += term
            definition = nodes.definition()
            definition += plain(formatter._expand_help(action) if action.help else "")
            item += definition
            arguments += item
        for action in parser._actions:
            if isinstance(action, argparse._SubParsersAction):
                for choice in action._choices_actions:
                    item = nodes.definition_list_item()
                    term = nodes.term()
                    term += nodes.literal(text=choice.dest)
                    item += term
                    definition = nodes.definition()
                    definition += plain(choice.help or "")
                    item += definition
                    arguments += item
        section += arguments
        self.state.document.note_implicit_target(section)
        if parser.epilog and "\n" in parser.epilog.strip():
            section += nodes.literal_block(text=parser.epilog.strip(), language="text")
        elif parser.epilog:
            section += plain(parser.epilog)
        return section


def setup(app: Sphinx) -> dict[str, object]:
    app.add_directive("corvane-cli", CliReference)
    return {"parallel_read_safe": True, "parallel_write_safe": True}
