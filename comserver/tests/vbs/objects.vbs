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

' ---- Encryption with XOR ----
c.SetEncryptionMethod 1
c.SetEncryptionKey "secret"
c.SetStringByName "Hidden", "plain"
c.EncryptAllFrames
c.FindFrame "Hidden", g
ok = False : ok = (g.Encrypted = 1) : Report "EncryptAllFrames", ok
c.DecryptAllFrames
c.GetStringByName "Hidden", s
ok = False : ok = (s = "plain") : Report "DecryptAllFrames", ok

' ---- Encryption with DES, which needs libcrypto-3-x64.dll where the server looks for it. Where
' the test run provides it (COFFER_REQUIRE_LIBCRYPTO=1), its absence fails instead of skipping.
Dim requireCrypto
requireCrypto = (CreateObject("WScript.Shell").Environment("PROCESS")("COFFER_REQUIRE_LIBCRYPTO") = "1")
c.SetEncryptionMethod 2
c.SetEncryptionKey "password"
c.SetStringByName "DesHidden", "des plain"
c.EncryptAllFrames
If Err.Number <> 0 And Not requireCrypto And InStr(Err.Description, "not loaded") > 0 Then
  Err.Clear
  WScript.Echo "skip: DES cases (no libcrypto DLL under this Wine prefix)"
Else
  c.FindFrame "DesHidden", g
  ok = False : ok = (g.Encrypted = 1) : Report "EncryptAllFrames with DES", ok
  g.GetAsString s
  ok = False : ok = (s <> "des plain") : Report "a DES-encrypted frame hides its text", ok
  c.DecryptAllFrames
  c.GetStringByName "DesHidden", s
  ok = False : ok = (s = "des plain" And g.Encrypted = 0) : Report "DecryptAllFrames with DES", ok
End If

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
' Result codes reach a script as the call's value, which raises no error for them: nothing
' for success, the library's code otherwise, whose text GetErrorString gives for the number.
Dim code
code = g.SaveToFile(tempDir & "\no\such\folder\x.cofr", True)
ok = False : ok = (code > 0) : Report "SaveToFile into a missing folder hands back its code", ok
code = g.LoadFile(tempDir & "\missing.cofr")
ok = False : ok = (code > 0) : Report "LoadFile of a missing file hands back its code", ok
g.GetErrorString code, s
ok = False : ok = (s = "Error opening file.") : Report "GetErrorString of a code as a number", ok
code = g.LoadFile(file)
ok = False : ok = IsEmpty(code) : Report "a successful load hands back nothing", ok
code = g.SetEncryptionMethod(3)
ok = False : ok = (code = 1) : Report "SetEncryptionMethod 3 hands back S_FALSE", ok
g.GetFrameByName "Item", f
f.GetToFile tempDir & "\item.bin"
ok = False : ok = fso.FileExists(tempDir & "\item.bin") : Report "GetToFile", ok
c.AddFrame "FromFile", f
f.SetFromFile file
ok = False : ok = (f.FrameType = 11) : Report "SetFromFile makes a binary frame", ok

' ---- Every text setter family, by name and by index ----
Dim k
Set k = CreateObject("Coffer.CofferCOM")
k.SetStringUTF8ByName "U", "Caf" & Chr(233)
k.SetStringANSIByName "A", "Caf" & Chr(233)
k.SetStringByIndex 0, "by index"
k.SetStringUTF8ByIndex 1, "utf8 by index"
k.SetStringANSIByIndex 1, "ansi by index"
k.GetStringByIndex 0, s
k.GetStringByName "A", t
ok = False : ok = (s = "by index" And t = "ansi by index") : Report "text setters by index", ok
k.SetStringANSIByName "A2", "Caf" & Chr(233)
k.GetStringByName "A2", s
ok = False : ok = (s = "Caf" & Chr(233)) : Report "ANSI text", ok
k.SetURLByIndex 0, "https://by.index"
k.GetURLByIndex 0, s
ok = False : ok = (s = "https://by.index") : Report "URL by index", ok
k.SetUserDefinedURLUTF8ByName "W", "https://w", "d8"
k.SetUserDefinedURLByIndex 0, "https://i", "di"
k.GetUserDefinedURLByIndex 0, s, d
ok = False : ok = (s = "https://i" And d = "di") : Report "user-defined URL by index", ok
k.SetUserDefinedURLUTF8ByIndex 0, "https://u", "du"
k.GetUserDefinedURLByName "W", s, d
ok = False : ok = (s = "https://w" And d = "d8") : Report "user-defined URL UTF-8", ok
k.SetTextInformationUTF8ByName "TI", "text8", "descr8"
k.SetTextInformationByIndex 0, "ti", "di"
k.GetTextInformationByIndex 0, s, d
ok = False : ok = (s = "ti" And d = "di") : Report "text information by index", ok
k.SetTextInformationUTF8ByIndex 0, "t8", "d8"
k.GetTextInformationByName "TI", s, d
ok = False : ok = (s = "text8" And d = "descr8") : Report "text information UTF-8", ok
k.SetTextInformationLanUTF8ByName "L8", "dl", "tl", "deu"
k.SetTextInformationLanByIndex 0, "d0", "t0", "fra"
k.SetTextInformationLanUTF8ByIndex 0, "d1", "t1", "ita"
k.GetTextInformationLanByIndex 0, d, s, lang
ok = False : ok = (d = "d1" And s = "t1" And lang = "ita") : Report "language text by index", ok
k.GetTextInformationLanByName "L8", d, s, lang
ok = False : ok = (d = "dl" And s = "tl" And lang = "deu") : Report "language text UTF-8", ok

' ---- Number setters by name and index, read back through frame objects ----
k.DeleteAllFrames
k.SetInteger8ByName "N", 255
k.SetInteger16ByIndex 0, 65534
k.SetInteger32ByName "M", -5
k.SetInteger64ByName "L", 123456
k.SetInteger8ByIndex 1, 1
k.SetInteger32ByIndex 1, 77
k.SetInteger64ByIndex 2, -9
k.SetFloat32ByName "F", 0.5
k.SetFloat64ByName "G", 0.25
k.SetFloat32ByIndex 3, 2.5
k.SetFloat64ByIndex 4, 4.25
cases = Array(Array(0, -2), Array(1, 77), Array(2, -9))
For Each t In cases
  k.GetFrameByIndex t(0), f
  f.GetAsInteger n
  ok = False : ok = (CLng(n) = t(1)) : Report "integer setter at " & t(0), ok
Next
cases = Array(Array(3, 2.5), Array(4, 4.25))
For Each t In cases
  k.GetFrameByIndex t(0), f
  f.GetAsFloat n
  ok = False : ok = (n = t(1)) : Report "float setter at " & t(0), ok
Next
k.SetDateTimeByIndex 0, DateSerial(2001, 2, 3)
k.GetDateTimeByIndex 0, d
ok = False : ok = (d = DateSerial(2001, 2, 3)) : Report "date by index", ok

' ---- Frame members ----
k.AddFrame "Frame", f
f.SetAsStringUTF8 "eight"
f.GetAsString s
ok = False : ok = (s = "eight") : Report "SetAsStringUTF8", ok
f.SetAsStringANSI "ansi"
f.GetAsString s
ok = False : ok = (s = "ansi") : Report "SetAsStringANSI", ok
f.SetAsURL "https://f"
f.GetAsURL s
ok = False : ok = (s = "https://f") : Report "frame URL", ok
f.SetAsUserDefinedURL "https://u", "ud"
f.GetAsUserDefinedURL s, d
ok = False : ok = (s = "https://u" And d = "ud") : Report "frame user-defined URL", ok
f.SetAsUserDefinedURLUTF8 "https://u8", "ud8"
f.GetAsUserDefinedURL s, d
ok = False : ok = (s = "https://u8" And d = "ud8") : Report "frame user-defined URL UTF-8", ok
f.SetAsTextInformation "fd", "ft"
f.GetAsTextInformation s, d
ok = False : ok = (s = "ft" And d = "fd") : Report "frame text information", ok
f.SetAsTextInformationUTF8 "fd8", "ft8"
f.GetAsTextInformation s, d
ok = False : ok = (s = "ft8" And d = "fd8") : Report "frame text information UTF-8", ok
f.SetAsTextInformationLan "ld", "lt", "e"
f.GetAsTextInformationLan s, d, lang
ok = False : ok = (s = "lt" And d = "ld" And lang = "e  ") : Report "frame language text", ok
f.SetAsTextInformationLanUTF8 "ld8", "lt8", "eng"
f.GetAsTextInformationLan s, d, lang
ok = False : ok = (s = "lt8" And d = "ld8" And lang = "eng") : Report "frame language text UTF-8", ok
f.SetAsDateTime DateSerial(1999, 12, 31)
f.GetAsDateTime d
ok = False : ok = (d = DateSerial(1999, 12, 31)) : Report "frame date", ok
f.SetAsInteger64 -4
f.GetAsInteger n
ok = False : ok = (CLng(n) = -4) : Report "SetAsInteger64", ok
f.SetAsFloat64 8.5
f.GetAsFloat n
ok = False : ok = (n = 8.5) : Report "SetAsFloat64", ok
f.SetWriteCRC 1
f.DeFlash
f.Encrypted = 1
ok = False : ok = (f.Encrypted = 1 And f.CRCPresent = 0) : Report "frame flags", ok
f.Encrypted = 0
f.EncryptionMethod = 258
ok = False : ok = (f.EncryptionMethod = 2) : Report "EncryptionMethod keeps the low byte", ok
f.GroupIdentifier = 0
f.SetAsString "compress me compress me compress me compress me"
f.Compressed = 0
k.CompressAllFrames
ok = False : ok = (f.Compressed = 1) : Report "CompressAllFrames", ok
f.DeCompress
f.GetAsString s
ok = False : ok = (f.Compressed = 0 And s = "compress me compress me compress me compress me") : Report "DeCompress", ok
k.SetEncryptionMethod 1
k.SetEncryptionKey "k"
f.Encrypt
f.Decrypt
f.GetAsString s
ok = False : ok = (s = "compress me compress me compress me compress me") : Report "frame Encrypt then Decrypt", ok
f.GetAsStream s
k.AddFrame "Streamed", g
g.SetAsStream s
g.GetAsString t
ok = False : ok = (t = "compress me compress me compress me compress me") : Report "SetAsStream from a view", ok
Set s = Nothing

' ---- Container members ----
k.SetFormatFilter "EXMP"
k.MinorVersion = 257
ok = False : ok = (k.MinorVersion = 1) : Report "MinorVersion keeps the low byte", ok
k.MinorVersion = 0
k.FrameNameEncoding = 1
ok = False : ok = (k.FrameNameEncoding = 1) : Report "FrameNameEncoding", ok
k.SetWriteCRC 1
k.SetWriteCRC32ForFrames True
k.SaveToFile tempDir & "\crc.cofr", True
Set g = CreateObject("Coffer.CofferCOM")
g.SetFormatFilter "EXMP"
g.OpenFile tempDir & "\crc.cofr"
ok = False : ok = (g.Count = k.Count And g.CRCPresent = 1) : Report "OpenFile with a container CRC", ok
g.GetFrameByName "Frame", f
ok = False : ok = (f.CRCPresent = 1 And f.CRCValid = 1) : Report "frame CRC after open", ok
Set f = Nothing
Set g = Nothing
k.FrameExistsOrAdd "New->Deeper", f
ok = False : ok = (f.ID = "Deeper") : Report "FrameExistsOrAdd", ok
k.GetStreamByName "Frame", s
k.SaveIStreamToFile s, tempDir & "\view.bin"
ok = False : ok = fso.FileExists(tempDir & "\view.bin") : Report "SaveIStreamToFile of a view", ok
Set s = Nothing
fso.CopyFile tempDir & "\view.bin", tempDir & "\geob.bin"
k.AddFrameFromFile "Disk", tempDir & "\view.bin"
k.GetStringByName "Disk", s
ok = False : ok = (s = "compress me compress me compress me compress me") : Report "AddFrameFromFile", ok
k.SetGEOBByName "Obj", tempDir & "\geob.bin", "text/plain", "view.bin", "about"
k.GetGEOBByName "Obj", tempDir & "\out.bin", s, d, t
ok = False : ok = (s = "text/plain" And d = "view.bin" And t = "about") : Report "GEOB by name", ok
k.SetGEOBByIndex 0, tempDir & "\geob.bin", "a/b", "v", "c"
k.GetGEOBByIndex 0, tempDir & "\out2.bin", s, d, t
ok = False : ok = (s = "a/b") : Report "GEOB by index", ok
k.FindFrame "Frame", f
f.SetAsGEOB tempDir & "\geob.bin", "m/t", "n", "c"
f.GetAsGEOB tempDir & "\out3.bin", s, d, t
ok = False : ok = (s = "m/t" And d = "n" And t = "c") : Report "frame GEOB", ok
k.DeleteFrameByName "Obj"
k.DeleteFrameByIndex 0
k.FindFrame "Obj", f
ok = False : ok = (f = 1) : Report "DeleteFrameByName", ok

' ---- Queries of every kind, in-place sorts and list copies ----
Dim q
Set q = CreateObject("Coffer.CofferCOM")
For i = 1 To 4
  q.AddFrame "Rec", g
  g.SetStringByName "S", "s" & i
  g.SetInteger32ByName "I", i
  g.SetFloat64ByName "F", i / 2
  g.SetDateTimeByName "D", DateSerial(2020, 1, i)
Next
q.FilterByStringContains "Rec", "S", "s", list
ok = False : ok = (list.Count = 4) : Report "FilterByStringContains", ok
q.FilterByInteger "Rec", "I", 2, list
ok = False : ok = (list.Count = 1) : Report "FilterByInteger", ok
q.FilterByFloat "Rec", "F", 1.5, list
ok = False : ok = (list.Count = 1) : Report "FilterByFloat", ok
q.FilterByDate "Rec", "D", DateSerial(2020, 1, 3), list
ok = False : ok = (list.Count = 1) : Report "FilterByDate", ok
q.FilterByIntegerRange "Rec", "I", 1, 4, list
ok = False : ok = (list.Count = 2) : Report "FilterByIntegerRange (bounds excluded)", ok
q.FilterByFloatRange "Rec", "F", 0, 10, list
ok = False : ok = (list.Count = 4) : Report "FilterByFloatRange", ok
q.FilterByDateRange "Rec", "D", DateSerial(2019, 1, 1), DateSerial(2021, 1, 1), list
ok = False : ok = (list.Count = 4) : Report "FilterByDateRange", ok
cases = Array("SortByInteger", "SortByFloat", "SortByDate")
For Each t In cases
  Select Case t
    Case "SortByInteger" : q.SortByInteger "I", False, list
    Case "SortByFloat" : q.SortByFloat "F", False, list
    Case "SortByDate" : q.SortByDate "D", False, list
  End Select
  list.GetFrameByIndex 0, g
  g.GetStringByName "S", s
  ok = False : ok = (s = "s4") : Report t, ok
Next
cases = Array("SortFramesByString", "SortFramesByInteger", "SortFramesByFloat", "SortFramesByDate")
For Each t In cases
  Select Case t
    Case "SortFramesByString" : q.SortFramesByString "S", False
    Case "SortFramesByInteger" : q.SortFramesByInteger "I", True
    Case "SortFramesByFloat" : q.SortFramesByFloat "F", False
    Case "SortFramesByDate" : q.SortFramesByDate "D", True
  End Select
  q.GetFrameByIndex 0, g
  g.GetStringByName "S", s
  If t = "SortFramesByString" Or t = "SortFramesByFloat" Then
    ok = False : ok = (s = "s4")
  Else
    ok = False : ok = (s = "s1")
  End If
  Report t, ok
Next
Set list = Nothing
k.AssignFrames q
ok = False : ok = (k.Count = 4) : Report "AssignFrames", ok
k.DecompressAllframes
Set g = CreateObject("Coffer.CofferCOM")
g.AssignFramesByReference q
Set q = Nothing
ok = False : ok = (g.Count = 4) : Report "AssignFramesByReference keeps its source", ok
Set g = Nothing
Set k = Nothing

' An adopter that goes lets go of the shared list: the frames stay with their owner.
Set q = CreateObject("Coffer.CofferCOM")
q.SetStringByName "One", "1"
q.SetStringByName "Two", "2"
Set g = CreateObject("Coffer.CofferCOM")
g.AssignFramesByReference q
Set g = Nothing
ok = False : ok = (q.Count = 2) : Report "a released adopter leaves the shared list", ok
q.GetStringByName "Two", s
ok = False : ok = (s = "2") : Report "a released adopter leaves the frames", ok
Set g = CreateObject("Coffer.CofferCOM")
g.AddFrame "Holder", f
f.AssignFramesByReference q
Set f = Nothing
Set g = Nothing
ok = False : ok = (q.Count = 2) : Report "a released frame adopter leaves the shared list", ok
Set g = CreateObject("Coffer.CofferCOM")
g.AssignFramesByReference q
g.DeleteAllFrames
ok = False : ok = (q.Count = 0) : Report "DeleteAllFrames on an adopter empties the shared list", ok
Set g = Nothing
Set q = Nothing

' Containers sharing each other's lists go together, and the file one of them opened is free.
file = tempDir & "\cycle.cofr"
Set g = CreateObject("Coffer.CofferCOM")
g.SetStringByName "A", "a"
g.SaveToFile file, True
g.OpenFile file
Set k = CreateObject("Coffer.CofferCOM")
k.AssignFramesByReference g
g.AssignFramesByReference k
Set g = Nothing
Set k = Nothing
fso.DeleteFile file
Report "containers sharing each other's lists free the file they opened", Not fso.FileExists(file)

' A query result of a released container, and a frame whose source view is gone, answer
' nothing at all.
Set g = CreateObject("Coffer.CofferCOM")
g.AddFrame "Item", f
f.SetStringByName "N", "x"
g.AddFrame "Item", f
f.SetStringByName "N", "y"
g.SortByString "N", True, list
g.SetStringByName "Src", "data"
g.GetStreamByName "Src", s
Set k = CreateObject("Coffer.CofferCOM")
k.AddFrameVirtual "V", s, f
s = Empty
Set g = Nothing
n = list.Count
ReportError "count of a query result of a released container", RPC_E_DISCONNECTED
list.GetStringByName "Item", s
ReportError "text of a query result of a released container", RPC_E_DISCONNECTED
Set list = Nothing
f.GetAsString s
ReportError "frame whose source view is gone", RPC_E_DISCONNECTED
k.GetStringByName "V", s
ReportError "list reading a frame whose source view is gone", RPC_E_DISCONNECTED
Set f = Nothing
Set k = Nothing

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
