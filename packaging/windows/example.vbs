' Reads one feature of the first controller that Sorvik finds on this computer and prints its
' attributes. Run it with the cscript of the host bitness you want to try:
'   C:\Windows\System32\cscript example.vbs AutoStart    (64-bit on 64-bit Windows)
'   C:\Windows\SysWOW64\cscript example.vbs AutoStart    (32-bit)
' The controller's port is the setting Port_New under
' HKEY_CURRENT_USER\SOFTWARE\Orvane\Merivox\General\Defaults.
Option Explicit

Dim feature, plc, names, states, result, connection, features, attributes, values, i
feature = "AutoStart"
If WScript.Arguments.Count > 0 Then feature = WScript.Arguments(0)

Sub Fail(what, code)
    WScript.Echo what & " failed with result " & code
    WScript.Quit 1
End Sub

Set plc = CreateObject("Sorvik.IPLC")
result = -1
plc.Browse names, states, result
If result <> 0 Then Fail "Browse", result
If Not IsArray(names) Then Fail "Browse (no controller)", result
WScript.Echo "controller: " & names(0)

result = -1
plc.Connect names(0), connection, features, attributes, result
If result <> 0 Then Fail "Connect", result

names = Array("Value")
result = -1
connection.GetFeature feature, names, values, result
If result <> 0 Then Fail "GetFeature " & feature, result
For i = LBound(names) To UBound(names)
    WScript.Echo feature & "." & names(i) & " = " & values(i)
Next
