#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the coffer manual page and its bash, zsh and fish completions from what the built
tool says of itself: `coffer --help`, `coffer COMMAND --help` for every command it lists, and
`coffer --version`. The help text is the one source, so the page and the completions never
tell another story than the tool.

Usage: from_help.py COFFER OUT_DIR    (writes coffer.1, coffer.bash, _coffer, coffer.fish)
"""
import os
import re
import subprocess
import sys

# Values of these kinds are file names; other values (N, TEXT, ...) are not completed.
FILE_VALUES = {"FILE", "OUT"}


def run(tool, *args):
    done = subprocess.run([tool, *args], capture_output=True, text=True, check=False)
    if done.returncode != 0:
        sys.exit(f"from_help: {tool} {' '.join(args)} exited {done.returncode}: {done.stderr}")
    return done.stdout


class Entry:
    """One line of a help section: an option, a positional or a command, and its text."""

    def __init__(self, name, text):
        self.text = text
        first, _, rest = name.partition(" ")
        self.names = first.split(",")
        rest = re.sub(r"\s*\bREQUIRED\b", "", rest).strip()
        # A checked value reads VALUE:CHECK ("METHOD:{des,xor}", "N:INT in [1 - 9]").
        value, _, self.check = rest.partition(":")
        m = re.fullmatch(r"\{(.*)\}", self.check)
        self.choices = m.group(1).split(",") if m else []
        m = re.fullmatch(r"(\S+) x (\d+)", value)  # a value of several words
        self.value, self.count = (m.group(1), int(m.group(2))) if m else (value, 1 if value else 0)
        if value == "...":  # a positional taking any number of words
            self.value, self.count = "", 0

    @property
    def option(self):
        return self.names[0].startswith("-")

    def takes_files(self):
        return self.value in FILE_VALUES

    def completes(self, choices, files, other):
        """What completes the value: choices, files or other (nothing); None without a value."""
        if self.choices:
            return choices
        if self.takes_files():
            return files
        return other if self.value else None


class Help:
    """The parts of one help text as CLI11 lays it out: a description, a usage line, titled
    sections of two-column entries, and a footer."""

    def __init__(self, text):
        lines = text.rstrip("\n").split("\n")
        usage = next((i for i, line in enumerate(lines) if line.startswith("Usage:")), None)
        if usage is None:
            sys.exit(f"from_help: a help text without a usage line:\n{text}")
        self.description = " ".join(line.strip() for line in lines[:usage] if line.strip())
        self.usage = lines[usage][len("Usage:"):].split()
        self.sections = {}
        self.footer = []
        section = last = None
        for line in lines[usage + 1:]:
            if not line.strip():
                section = last = None
            elif section is None and re.match(r"^[A-Z][A-Za-z ]*:$", line):
                section = self.sections.setdefault(line[:-1], [])
            elif section is None:
                self.footer.append(line.strip())
            elif re.match(r"^  \S", line):  # a name, then its text after two spaces or more
                m = re.match(r"^(\S.*?)(?:\s{2,}(.*))?$", line.strip())
                name, text = m.group(1), m.group(2) or ""
                last = Entry(name, text)
                section.append(last)
            elif last is not None:  # more text of the last entry (or all of it, after a long name)
                last.text = (last.text + " " + line.strip()).strip()

    def options(self):
        """The options but --help, which every command has."""
        return [e for e in self.sections.get("Options", []) if e.option and "--help" not in e.names]

    def positionals(self):
        return self.sections.get("Positionals", [])

    def arguments(self, command):
        """The usage line after `coffer COMMAND`."""
        words = self.usage[:]
        while words and words[0] in ("coffer", command):
            words.pop(0)
        return " ".join(words)


def load(tool):
    top = Help(run(tool, "--help"))
    commands = [(e.names[0], e.text) for e in top.sections.get("Subcommands", [])]
    if not commands:
        sys.exit("from_help: coffer --help lists no commands")
    helps = {name: Help(run(tool, name, "--help")) for name, _ in commands}
    version = run(tool, "--version").split()[-1]
    return top, commands, helps, version


def all_names(entries):
    return [n for e in entries for n in e.names]


# ---- the manual page ----------------------------------------------------------------------


def roff(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return re.sub(r"^([.'])", r"\\&\1", text)


def roff_entry(entry):
    if not entry.option:
        return f"\\fI{roff(entry.names[0])}\\fR"
    out = ", ".join(f"\\fB{roff(n)}\\fR" for n in entry.names)
    if entry.choices:
        out += " " + "|".join(roff(c) for c in entry.choices)
    elif entry.value:
        out += " " + " ".join([f"\\fI{roff(entry.value)}\\fR"] * entry.count)
        if entry.check:
            out += f" ({roff(entry.check)})"
    return out


def man_page(top, commands, helps, version):
    summary = top.description.rstrip(".")
    out = [f'.TH COFFER 1 "" "coffer {version}" "User Commands"', ".nh", ".ad l",
           ".SH NAME", f"coffer \\- {roff(summary[:1].lower() + summary[1:])}",
           ".SH SYNOPSIS"]
    for name, _ in commands:
        out += [f"\\fBcoffer {roff(name)}\\fR {roff(helps[name].arguments(name))}", ".br"]
    out += ["\\fBcoffer\\fR [\\fICOMMAND\\fR] \\fB\\-\\-help\\fR", ".br", "\\fBcoffer \\-\\-version\\fR",
            ".SH DESCRIPTION", roff(top.description)]
    # The footer's sentences: the one on exit statuses gets a section of its own.
    sentences = re.split(r"(?<=\.)\s+(?=[A-Z])", " ".join(top.footer))
    status = [x[len("Exit status:"):].strip() for x in sentences if x.startswith("Exit status:")]
    rest = [x for x in sentences if x and not x.startswith("Exit status:")]
    out += [".PP", roff(" ".join(rest))] if rest else []
    out.append(".SH OPTIONS")
    for entry in top.sections.get("Options", []):
        out += [".TP", roff_entry(entry), roff(entry.text)]
    out.append(".SH COMMANDS")
    for name, _ in commands:
        h = helps[name]
        out += [f".SS {roff(name)}", roff(h.description), ".PP",
                f"\\fBcoffer {roff(name)}\\fR {roff(h.arguments(name))}"]
        for entry in h.positionals() + h.options():
            out += [".TP", roff_entry(entry), roff(entry.text)]
        if h.footer and h.footer != top.footer:  # a command without a footer shows the tool's
            out += [".PP", roff(" ".join(h.footer))]
    if status:
        out += [".SH EXIT STATUS", roff(" ".join(status))]
    return "\n".join(out) + "\n"


# ---- bash -----------------------------------------------------------------------------------


def bash_completion(top, commands, helps):
    def words(items):
        return " ".join(items)

    cases, actions = [], {}  # what completes an option's value -> the "command option" pairs
    for name, _ in commands:
        h = helps[name]
        cases.append(f"    {name}) options='{words(all_names(h.options()) + ['--help'])}' ;;")
        for e in h.options():
            action = e.completes(f"COMPREPLY=($(compgen -W '{words(e.choices)}' -- \"$cur\"))",
                                 "COMPREPLY=($(compgen -f -- \"$cur\"))", "COMPREPLY=()")
            if action:
                actions.setdefault(action, []).extend(f"'{name} {n}'" for n in e.names)
    values = [f"    {'|'.join(pairs)})\n      {action}\n      return ;;" for action, pairs in actions.items()]
    return f"""# bash completion for coffer, made from its --help: commands, their options and values.
_coffer() {{
  local cur=${{COMP_WORDS[COMP_CWORD]}} prev=${{COMP_WORDS[COMP_CWORD - 1]}}
  local command= options i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${{COMP_WORDS[i]}} in
    -*) ;;
    *) command=${{COMP_WORDS[i]}}; break ;;
    esac
  done
  if [[ -z $command ]]; then
    COMPREPLY=($(compgen -W '{words([n for n, _ in commands] + all_names(top.sections.get("Options", [])))}' -- "$cur"))
    return
  fi
  case "$command $prev" in
{chr(10).join(values)}
  esac
  case $command in
{chr(10).join(cases)}
    *) return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}}
complete -o filenames -F _coffer coffer
"""


# ---- zsh --------------------------------------------------------------------------------------


def zsh_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def zsh_spec(entry):
    """The entry as _arguments takes it: names, [text], then :message:action per value."""
    text = entry.text.replace("[", "(").replace("]", ")").replace("\\", "")
    action = entry.completes(f"({' '.join(entry.choices)})", "_files", " ")
    values = f":{entry.value}:{action}" * entry.count
    if len(entry.names) == 1:
        return zsh_quote(f"{entry.names[0]}[{text}]{values}")
    exclusive = zsh_quote("(" + " ".join(entry.names) + ")")
    return exclusive + "{" + ",".join(entry.names) + "}" + zsh_quote(f"[{text}]{values}")


def zsh_completion(top, commands, helps):
    described = "\n".join(f"    {zsh_quote(name + ':' + text)}" for name, text in commands)
    top_specs = " \\\n    ".join(zsh_spec(e) for e in top.sections.get("Options", []))
    cases = []
    for name, _ in commands:
        h = helps[name]
        specs = [zsh_spec(e) for e in h.options()] + ["'(- *)--help[Print this help message and exit]'",
                                                     "'*:file:_files'"]
        cases.append(f"    {name})\n      _arguments -s \\\n        " + " \\\n        ".join(specs) + " ;;")
    return f"""#compdef coffer
# zsh completion for coffer, made from its --help: commands, their options and values.
_coffer() {{
  local context state state_descr line
  typeset -A opt_args
  local -a commands=(
{described}
  )
  _arguments -C \\
    {top_specs} \\
    '1:command:->command' \\
    '*::argument:->argument'
  case $state in
  command) _describe -t commands 'coffer command' commands ;;
  argument)
    case $line[1] in
{chr(10).join(cases)}
    esac ;;
  esac
}}
_coffer "$@"
"""


# ---- fish -----------------------------------------------------------------------------------


def fish_quote(text):
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"


def fish_completion(top, commands, helps):
    names = " ".join(n for n, _ in commands)
    out = ["# fish completion for coffer, made from its --help: commands, their options and values.",
           "complete -c coffer -f"]
    for name, text in commands:
        out.append(f"complete -c coffer -n 'not __fish_seen_subcommand_from {names}' -a {name} "
                   f"-d {fish_quote(text)}")
    for e in top.sections.get("Options", []):
        out.append(f"complete -c coffer -n 'not __fish_seen_subcommand_from {names}' "
                   f"{fish_names(e)} -d {fish_quote(e.text)}")
    for name, _ in commands:
        when = f"-n '__fish_seen_subcommand_from {name}'"
        out.append(f"complete -c coffer {when} -F")  # FILE, PATH and the like
        for e in helps[name].options() + [Entry("--help", "Print this help message and exit")]:
            value = e.completes(f" -x -a '{' '.join(e.choices)}'", " -r -F", " -x") or ""
            out.append(f"complete -c coffer {when} {fish_names(e)}{value} -d {fish_quote(e.text)}")
    return "\n".join(out) + "\n"


def fish_names(entry):
    return " ".join(f"-s {n[1:]}" if len(n) == 2 else f"-l {n[2:]}" for n in entry.names)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    tool, out_dir = sys.argv[1:]
    top, commands, helps, version = load(tool)
    files = {
        "coffer.1": man_page(top, commands, helps, version),
        "coffer.bash": bash_completion(top, commands, helps),
        "_coffer": zsh_completion(top, commands, helps),
        "coffer.fish": fish_completion(top, commands, helps),
    }
    os.makedirs(out_dir, exist_ok=True)
    for name, text in files.items():
        with open(os.path.join(out_dir, name), "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    main()
