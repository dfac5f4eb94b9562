' Stand-ins for the objects that classic ASP gives a page, enough for the
' example page to run under the script host. The test appends the page,
' turned into script, and echoes Response.Buffer at the end.
Class ResponseStandIn
    Public Buffer
    Public Sub Write(text)
        Buffer = Buffer & text
    End Sub
End Class

Class RequestStandIn
    Public QueryValues
    Private Sub Class_Initialize()
        Set QueryValues = CreateObject("Scripting.Dictionary")
    End Sub
    Public Function QueryString(name)
        QueryString = ""
        If QueryValues.Exists(name) Then QueryString = QueryValues(name)
    End Function
End Class

Class ServerStandIn
    Public Function CreateObject(progId)
        Set CreateObject = WScript.CreateObject(progId)
    End Function
    Public Function HTMLEncode(text)
        HTMLEncode = Replace(Replace(Replace(Replace(text, "&", "&amp;"), "<", "&lt;"), ">", "&gt;"), """", "&quot;")
    End Function
End Class

Dim Response, Request, Server
Set Response = New ResponseStandIn
Set Request = New RequestStandIn
Set Server = New ServerStandIn
