<%@ Language="VBScript" %>
<%
' Account inquiry from a classic ASP page: one exchange per request.
'   AccountInquiry.asp?host=10.1.2.3:7000      (default 127.0.0.1:7000)
' The layout is that of AccountInquiry.vbs: 48 bytes, numbers big-endian.
' Server.CreateObject lets IIS give the object the page's context; the DLL
' must be registered for the bitness of the application pool.
Dim hostText, linker, result, name
hostText = Request.QueryString("host")
If Len(hostText) = 0 Then hostText = "127.0.0.1:7000"
%>
<html>
<head><title>Account inquiry</title></head>
<body>
<%
On Error Resume Next
Set linker = Server.CreateObject("Oskiva.Linker")
If Err.Number <> 0 Then
    Response.Write "<p>Cannot create Oskiva.Linker: " & Server.HTMLEncode(Err.Description) & "</p>" & vbLf
Else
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
    result = linker.StartAction()
    If result <> 0 Then
        ' ErrMsg names the host and port: show it to operators, not the public.
        Response.Write "<p>The host did not answer (" & result & "): " & Server.HTMLEncode(linker.ErrMsg) & "</p>" & vbLf
    Else
%>
<table>
<%
        For Each name In Array("Account", "Holder", "Balance", "Status")
%>
<tr><td><%= name %></td><td><%= Server.HTMLEncode(linker.GetVal(name)) %></td></tr>
<%
        Next
%>
</table>
<%
    End If
    Set linker = Nothing
End If
%>
</body>
</html>
