' The container, list and frame objects as a script host drives them: late bound, arguments
' by reference, results through [out] variables. One line per failure, then "N passed, N failed".
Option Explicit
On Error Resume Next

Const DISP_E_TYPEMISMATCH = &H80020005
Const DISP_E_BADINDEX = &H8002000B
Const RPC_E_DISCONNECTED = &H80010108

Dim passed, failed, ok
passed = 0
failed = 0

Sub Report(name, condition)
  If Err.Number <> 0 Then
    WScript.Echo "FAIL " & name & ": error &H" & Hex(Err.Number) & " " & Err.Description
    failed = failed + 1
  ElseIf Not condition Then
    WScript.Echo "FAIL " & name
    failed = failed + 1
  Else
    passed = passed + 1
  End If
  Err.Clear
End Sub

' A case that must fail with code, carrying a message.
Sub ReportError(name, code)
  If Err.Number = code And Len(Err.Description) > 0 Then
    passed = passed + 1
  Else
    WScript.Echo "FAIL " & name & ": expected error &H" & Hex(code) & ", got &H" & Hex(Err.Number) & " " & Err.Description
    failed = failed + 1
  End If
  Err.Clear
End Sub

Dim fso, tempDir
Set fso = CreateObject("Scripting.FileSystemObject")
tempDir = fso.GetSpecialFolder(2) & "\coffer-vbs-" & CLng(Timer * 100)
fso.CreateFolder tempDir

Dim c, f, g, s, d, t, lang, list, n, i, cases
Set c = CreateObject("Coffer.CofferCOM")
Report "CreateObject", IsObject(c)

' ---- Container header fields ----
ok = False : ok = (c.Count = 0) : Report "new container is empty", ok
c.MajorVersion = 258
ok = False : ok = (c.MajorVersion = 2) : Report "MajorVersion keeps the low byte", ok
c.MajorVersion = 3
ok = False : ok = (c.CRCValid = 0) : Report "CRCValid of a container never loaded", ok
c.GroupingContext = -1
ok = False : ok = (c.GroupingContext = -1) : Report "GroupingContext -1", ok
c.GroupingContext = 0

' ---- Text, numbers and dates by name, as a table ----
cases = Array( _
  Array("Title", "Caf" & Chr(233)), _
  Array("Path->To->Leaf", "deep"), _
  Array("Empty", ""))
For Each t In cases
  c.SetStringByName t(0), t(1)
  c.GetStringByName t(0), s
  ok = False : ok = (s = t(1)) : Report "text " & t(0), ok
Next
c.SetStringByName "Number", 42
c.GetStringByName "Number", s
ok = False : ok = (s = "42") : Report "a number argument becomes text", ok

c.SetDateTimeByName "When", DateSerial(2020, 1, 2) + TimeSerial(3, 4, 5)
c.GetDateTimeByName "When", d
ok = False : ok = (VarType(d) = vbDate And d = DateSerial(2020, 1, 2) + TimeSerial(3, 4, 5))
Report "date round trip", ok

c.SetURLByName "Home", "https://example.org"
c.GetURLByName "Home", s
ok = False : ok = (s = "https://example.org") : Report "URL", ok
c.SetUserDefinedURLByName "Link", "https://x.test", "desc"
c.GetUserDefinedURLByName "Link", s, d
ok = False : ok = (s = "https://x.test" And d = "desc") : Report "user-defined URL", ok
c.SetTextInformationByName "Info", "the text", "the description"
c.GetTextInformationByName "Info", s, d
ok = False : ok = (s = "the text" And d = "the description") : Report "text information", ok

cases = Array(Array("e", "e  "), Array("english", "eng"))
For Each t In cases
  c.SetTextInformationLanByName "Lan", "descr", "txt", t(0)
  c.GetTextInformationLanByName "Lan", d, s, lang
  ok = False : ok = (d = "descr" And s = "txt" And lang = t(1)) : Report "language code " & t(0), ok
Next

' ---- Frame objects ----
c.AddFrame "Value", f
ok = False : ok = IsObject(f) : Report "AddFrame hands out a frame", ok
cases = Array(Array("SetAsInteger8", 200, -56), Array("SetAsInteger16", 65535, -1), _
              Array("SetAsInteger32", -7, -7))
For Each t In cases
  Select Case t(0)
    Case "SetAsInteger8" : f.SetAsInteger8 t(1)
    Case "SetAsInteger16" : f.SetAsInteger16 t(1)
    Case "SetAsInteger32" : f.SetAsInteger32 t(1)
  End Select
  f.GetAsInteger n
  ok = False : ok = (CLng(n) = t(2)) : Report t(0) & " " & t(1), ok
Next
f.SetAsFloat32 1.5
f.GetAsFloat n
ok = False : ok = (n = 1.5) : Report "SetAsFloat32 then GetAsFloat", ok
f.FrameType = 99
ok = False : ok = (f.FrameType = 99) : Report "FrameType stored unchecked", ok
f.ID = "Renamed"
c.GetFrameByName "Renamed", g
ok = False : ok = IsObject(g) : Report "renamed frame found", ok
c.GetFrameByName "Value", g
ok = False : ok = (Not IsObject(g) And g = 1) : Report "old name gives 1", ok
c.GetFrameByIndex 0, g
ok = False : ok = (g.ID = "Title") : Report "GetFrameByIndex 0", ok
c.GetFrameByIndex -1, g
ok = False : ok = (g = 1) : Report "GetFrameByIndex -1", ok

' Sub-frames through the frame object
c.GetFrameByIndex 0, g
g.SetStringByName "Sub", "inner"
ok = False : ok = (g.Count = 1) : Report "sub-frames of a frame", ok

' ---- Streams: a frame's view becomes another frame's source ----
c.SetStringByName "Source", "streamed"
c.GetStreamByName "Source", s
c.AddFrameVirtual "Copy", s, g
g.GetAsString t
ok = False : ok = (t = "streamed") : Report "stream view as a virtual frame's source", ok
Set s = Nothing

' ---- Encryption with XOR (DES needs a crypto library the test prefix lacks) ----
c.SetEncryptionMethod 1
c.SetEncryptionKey "secret"
c.SetStringByName "Hidden", "plain"
c.EncryptAllFrames
c.FindFrame "Hidden", g
ok = False : ok = (g.Encrypted = 1) : Report "EncryptAllFrames", ok
c.DecryptAllFrames
c.GetStringByName "Hidden", s
ok = False : ok = (s = "plain") : Report "DecryptAllFrames", ok
WScript.Echo "skip: DES cases (no libcrypto DLL under this Wine prefix)"

' ---- Queries ----
Set list = Nothing
For i = 1 To 3
  c.AddFrame "Item", g
  g.SetStringByName "Name", "n" & i
Next
c.FilterByString "Item", "Name", "n2", list
ok = False : ok = (list.Count = 1) : Report "FilterByString", ok
c.SortByString "Name", False, list
list.GetFrameByIndex 0, g
g.GetStringByName "Name", s
ok = False : ok = (s = "n3") : Report "SortByString descending", ok
Set list = Nothing

' ---- Files ----
Dim file
file = tempDir & "\saved.cofr"
c.SetFormatID "AB"
c.SaveToFile file, True
Set g = CreateObject("Coffer.CofferCOM")
g.LoadFile file
g.GetStringByName "Title", s
ok = False : ok = (s = "Caf" & Chr(233)) : Report "SaveToFile then LoadFile", ok
g.GetFrameByName "Item", f
f.GetToFile tempDir & "\item.bin"
ok = False : ok = fso.FileExists(tempDir & "\item.bin") : Report "GetToFile", ok
c.AddFrame "FromFile", f
f.SetFromFile file
ok = False : ok = (f.FrameType = 11) : Report "SetFromFile makes a binary frame", ok

' ---- Errors ----
c.SetStringByName "X", Null
ReportError "Null as text", DISP_E_TYPEMISMATCH
c.GetStringByIndex 1000, s
ReportError "index past the end", DISP_E_BADINDEX
c.AddFrame "a->b", g
ReportError "a path as a frame ID", &H80004005

' ---- Objects whose frame or list is gone ----
c.AddFrame "Doomed", f
f.Delete
t = f.ID
ReportError "deleted frame", RPC_E_DISCONNECTED
c.AddFrame "Cleared", f
c.DeleteAllFrames
f.SetAsString "x"
ReportError "frame of a cleared list", RPC_E_DISCONNECTED
g.GetFrameByName "Title", f
Set g = Nothing
f.GetAsString s
ReportError "frame of a released container", RPC_E_DISCONNECTED
Set f = CreateObject("Coffer.CofferFrame")
t = f.ID
ReportError "frame made by its factory", RPC_E_DISCONNECTED

Set c = Nothing
fso.DeleteFolder tempDir, True
WScript.Echo passed & " passed, " & failed & " failed"
WScript.Quit failed
