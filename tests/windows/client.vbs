' A VBScript client of the registered sorvik.dll through late binding: Browse the local host,
' Connect to the first controller, read AutoStart, write it and read it back; then discover the
' simulator (it announces itself as "sorvik-wine") and connect to what the discovery found.
Option Explicit

Dim passed, failed
passed = 0
failed = 0

Sub Check(ok, what)
    If ok Then
        passed = passed + 1
        WScript.Echo "ok     " & what
    Else
        failed = failed + 1
        WScript.Echo "FAILED " & what
    End If
End Sub

' The value beside the attribute "Value", or Empty.
Function ValueOf(names, values)
    Dim i
    ValueOf = Empty
    If Not IsArray(names) Or Not IsArray(values) Then Exit Function
    For i = LBound(names) To UBound(names)
        If names(i) = "Value" Then
            ValueOf = values(i)
            Exit Function
        End If
    Next
End Function

Function ReadAutoStart(connection)
    Dim names, values, result
    names = Array("Value")
    result = -1
    connection.GetFeature "AutoStart", names, values, result
    If result = 0 Then ReadAutoStart = ValueOf(names, values) Else ReadAutoStart = Empty
End Function

Sub Finish()
    WScript.Echo passed & " passed, " & failed & " failed"
    WScript.Quit failed
End Sub

Dim plc, names, states, result, path, connection, features, attributes
Set plc = CreateObject("Sorvik.IPLC")
Check IsObject(plc), "CreateObject(""Sorvik.IPLC"")"

result = -1
plc.Browse names, states, result
Check result = 0 And IsArray(names), "Browse lists the local controllers"
If result <> 0 Or Not IsArray(names) Then Finish
path = names(0)
WScript.Echo "       browse: " & path

result = -1
plc.Connect path, connection, features, attributes, result
Check result = 0 And IsObject(connection), "Connect to " & path
If result <> 0 Then Finish
Check UBound(features) = UBound(attributes), "one attribute list per feature"

Check ReadAutoStart(connection) = "Off", "GetFeature AutoStart reads Value=Off"
result = -1
connection.SetFeature "AutoStart", Array("Value"), Array("On"), result
Check result = 0, "SetFeature AutoStart Value=On"
Check ReadAutoStart(connection) = "On", "GetFeature reads the written value back"

result = -1
connection.SetFeature "NoSuchFeature", Array("Value"), Array("On"), result
Check result = 4, "SetFeature of an unknown feature reports EFP_FEATURE_INVALID (4)"

Set connection = Nothing

names = Array("*#D4_uPgP@*")
result = -1
plc.Browse names, states, result
Check result = 0 And IsArray(names), "Browse by discovery"
If result <> 0 Or Not IsArray(names) Then Finish
path = names(0)
WScript.Echo "       discovered: " & path
Check InStr(path, "://sorvik-wine:") > 0, "the discovered path names the announced host"
result = -1
plc.Connect path, connection, features, attributes, result
Check result = 0 And IsObject(connection), "Connect through the host table to 127.0.0.1"
If result = 0 Then Check ReadAutoStart(connection) = "On", "GetFeature on the discovered controller"

Set connection = Nothing
Set plc = Nothing
Finish
