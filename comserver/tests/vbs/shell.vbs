' Creating the server's objects by ProgID through the registry, as any script does.
' Every script here ends with the line "N passed, N failed", which the test runner reads; the
' script host itself reports no script error and always exits 0. Keep scripts in Windows-1252.
Option Explicit

Dim passed, failed
passed = 0
failed = 0

' Counts a case: passes when no error is pending and the condition holds.
Sub Check(name, condition)
  If Err.Number <> 0 Then
    WScript.Echo "FAIL " & name & ": error &H" & Hex(Err.Number) & " " & Err.Description
    failed = failed + 1
  ElseIf condition Then
    passed = passed + 1
  Else
    WScript.Echo "FAIL " & name
    failed = failed + 1
  End If
  Err.Clear
End Sub

' Counts a case that must have raised an error.
Sub CheckRaised(name)
  If Err.Number <> 0 Then
    passed = passed + 1
  Else
    WScript.Echo "FAIL " & name & ": no error raised"
    failed = failed + 1
  End If
  Err.Clear
End Sub

On Error Resume Next

Dim progIds, progId, first, second
progIds = Array("Coffer.CofferCOM", "Coffer.CofferFrames", "Coffer.CofferFrame")
For Each progId In progIds
  Set first = Nothing
  Set second = Nothing
  Set first = CreateObject(progId)
  Check "CreateObject " & progId, IsObject(first) And Not (first Is Nothing)
  Set second = CreateObject(progId)
  Check "a second " & progId & " is a new object", Not (first Is second)
Next
Set first = Nothing
Set second = Nothing

Dim missing
Set missing = CreateObject("Coffer.NoSuchClass")
CheckRaised "CreateObject of an unknown ProgID"

WScript.Echo passed & " passed, " & failed & " failed"
WScript.Quit failed
