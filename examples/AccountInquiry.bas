Attribute VB_Name = "AccountInquiry"
' Account inquiry from VBA (Excel, Access, Word): import this module, then run
' RunAccountInquiry from the Immediate window:
'     RunAccountInquiry "10.1.2.3:7000"
' The layout is that of AccountInquiry.vbs: 48 bytes, numbers big-endian.
'
' Late-bound, so no reference is needed. For early binding add a reference to
' "Oskiva 1.0 Type Library" and declare: Dim linker As New OSKIVALib.Linker
' The DLL must match Office's bitness: 32-bit Office needs the x86
' Oskiva.DLL, 64-bit Office the x64 one.
Option Explicit

Public Sub RunAccountInquiry(Optional ByVal hostText As String = "127.0.0.1:7000")
    Dim linker As Object
    Dim result As Long
    Dim name As Variant

    On Error GoTo CannotCreate
    Set linker = CreateObject("Oskiva.Linker")
    On Error GoTo 0

    linker.SetField "MsgType", "char", 4, "AQ01"
    linker.SetField "Branch", "numeric", 2, "17"
    linker.SetField "Teller", "numeric", 4, "90210"
    linker.SetField "Account", "char", 12, "300124567890"
    linker.SetField "Balance", "numeric", 8, "0"
    linker.SetField "Holder", "char", 16, ""
    linker.SetField "Status", "numeric", 2, "0"
    linker.ApplyNetworkByteOrder
    linker.HOST = hostText
    linker.RspLen = 48

    ' StartAction blocks Office for the whole exchange: up to 2 s to
    ' connect and up to 30 s for each wait for reply data.
    result = linker.StartAction()
    If result <> 0 Then
        MsgBox "The inquiry failed (" & result & "): " & linker.ErrMsg, vbExclamation, "Account inquiry"
        Exit Sub
    End If

    For Each name In Array("MsgType", "Branch", "Teller", "Account", "Balance", "Holder", "Status")
        Debug.Print name & "=" & linker.GetVal(name)
    Next
    Debug.Print "GetRspVal=" & linker.GetRspVal()
    Exit Sub

CannotCreate:
    ' Error 429 "ActiveX component can't create object".
    MsgBox "Cannot create Oskiva.Linker (error " & Err.Number & ": " & Err.Description & ")." & vbCrLf & _
           "Register Oskiva.DLL of Office's bitness with regsvr32, as administrator.", vbCritical, "Account inquiry"
End Sub
