# SPDX-License-Identifier: MIT
"""Containers encrypted on Linux decrypt on Windows and the other way round, for every crypting
method: the Linux coffer tool against the automation server (a script under the script host)
and against coffer.exe, both run under Wine. A method the server does not offer has no server
number and runs against coffer.exe only.

usage: cross_crypt.py LINUX_COFFER WINDOWS_COFFER_EXE WORK_DIR
(the server registered in the current WINEPREFIX, libcrypto-3-x64.dll where both find it)
"""
import os
import pathlib
import shutil
import subprocess
import sys

# (the tool's --method, the server's SetEncryptionMethod number or None where the server's
# contract has no such method)
METHODS = [
    ("aes", None),
    ("des", 2),
    ("xor", 1),
]

KEY = "cross-key 42"
TEXT = "the same words on both sides"

# The server as a script drives it; arguments: the file, the method number, the key, the text.
# Errors are carried to the end and printed there: the script host under Wine prints none.
SERVER_DECRYPT = """
On Error Resume Next
Set c = CreateObject("Coffer.CofferCOM")
code = c.LoadFile(WScript.Arguments(0))
If Not IsEmpty(code) Then WScript.Echo "load failed: " & code : WScript.Quit 1
c.SetEncryptionMethod CLng(WScript.Arguments(1))
c.SetEncryptionKey WScript.Arguments(2)
c.FindFrame "Secret", f
If f.Encrypted <> 1 Then WScript.Echo "not encrypted" : WScript.Quit 1
c.DecryptAllFrames
c.GetStringByName "Secret", s
If Err.Number <> 0 Then WScript.Echo "error: " & Err.Description : WScript.Quit 1
WScript.Echo "text:" & s
"""
SERVER_ENCRYPT = """
On Error Resume Next
Set c = CreateObject("Coffer.CofferCOM")
c.SetStringByName "Secret", WScript.Arguments(3)
c.SetEncryptionMethod CLng(WScript.Arguments(1))
c.SetEncryptionKey WScript.Arguments(2)
c.EncryptAllFrames
code = c.SaveToFile(WScript.Arguments(0), True)
If Err.Number <> 0 Then WScript.Echo "error: " & Err.Description : WScript.Quit 1
If Not IsEmpty(code) Then WScript.Echo "save failed: " & code : WScript.Quit 1
WScript.Echo "saved"
"""


def windows_path(path):
    """Wine's drive Z: is the Unix root."""
    return "Z:" + str(path.resolve()).replace("/", "\\")


def run(args, **kwargs):
    result = subprocess.run(args, capture_output=True, text=True, timeout=240, **kwargs)
    if result.returncode != 0:
        raise Failure(f"{' '.join(args)}: status {result.returncode}\n--- stdout\n"
                      f"{result.stdout}--- stderr\n{result.stderr}")
    return result.stdout


class Failure(Exception):
    pass


class Tool:
    """The coffer tool: writes the text encrypted, reads it back decrypted."""

    def __init__(self, name, command, path=str):
        self.name, self.command, self.path = name, command, path
        self.env = dict(os.environ, COFFER_KEY=KEY)

    def offers(self, method, server_number):
        return True

    def write(self, file, method, server_number):
        run([*self.command, "set", self.path(file), "Secret", "--text", TEXT], env=self.env)
        run([*self.command, "encrypt", self.path(file), "--method", method], env=self.env)

    def read(self, file, method, server_number):
        if subprocess.run([*self.command, "get", self.path(file), "Secret"],
                          capture_output=True, env=self.env).returncode == 0:
            raise Failure("the frame reads before it is decrypted")
        run([*self.command, "decrypt", self.path(file)], env=self.env)
        return run([*self.command, "get", self.path(file), "Secret"], env=self.env).strip()


class Server:
    """The automation server, driven by a script under the script host."""

    name = "the server"

    def __init__(self, work):
        self.work = work

    def offers(self, method, server_number):
        return server_number is not None

    def script(self, text, *args):
        # The script goes by its bare name from its own folder: an absolute POSIX path would
        # read as a host option.
        (self.work / "side.vbs").write_text(text.replace("\n", "\r\n"))
        return run(["wine", "cscript", "//nologo", "side.vbs", *args], cwd=self.work).strip()

    def write(self, file, method, server_number):
        out = self.script(SERVER_ENCRYPT, windows_path(file), str(server_number), KEY, TEXT)
        if out != "saved":
            raise Failure(out)

    def read(self, file, method, server_number):
        out = self.script(SERVER_DECRYPT, windows_path(file), str(server_number), KEY)
        if not out.startswith("text:"):
            raise Failure(out)
        return out.removeprefix("text:")


def main():
    linux_tool, exe, work = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    linux = Tool("the Linux tool", [linux_tool])
    windows = [Tool("coffer.exe", ["wine", exe], windows_path), Server(work)]
    failures = 0
    for method, server_number in METHODS:
        for side in windows:
            if not side.offers(method, server_number):
                continue
            for writer, reader in ((linux, side), (side, linux)):
                what = f"{method}: {writer.name} to {reader.name}"
                file = work / f"{method}-{len(list(work.glob('*.cofr')))}.cofr"
                try:
                    writer.write(file, method, server_number)
                    text = reader.read(file, method, server_number)
                    if text != TEXT:
                        raise Failure(f"read {text!r}")
                    print("ok  ", what)
                except (Failure, subprocess.TimeoutExpired) as e:
                    print("FAIL", what, e)
                    failures += 1
    print(f"{len(METHODS)} methods, {failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
