# Account inquiry from PowerShell.
#
#   powershell -ExecutionPolicy Bypass -File AccountInquiry.ps1 [-HostText host:port]
#
# Bitness: PowerShell can create the object only from an Oskiva.DLL of its own
# bitness. The 64-bit PowerShell (%SystemRoot%\System32\WindowsPowerShell\v1.0)
# needs the x64 DLL registered; the 32-bit one
# (%SystemRoot%\SysWOW64\WindowsPowerShell\v1.0\powershell.exe) needs the x86
# DLL. [Environment]::Is64BitProcess tells which one is running.
#
# The layout is that of AccountInquiry.vbs: 48 bytes, numbers big-endian.
# Exit code: 0 success, 1 the exchange failed, 2 the object cannot be created.
param([string]$HostText = "127.0.0.1:7000")

$bits = if ([Environment]::Is64BitProcess) { 64 } else { 32 }
try {
    $linker = New-Object -ComObject Oskiva.Linker -ErrorAction Stop
} catch {
    # 0x80040154 "Class not registered": not registered for this bitness.
    Write-Host "Cannot create Oskiva.Linker in this $bits-bit PowerShell: $($_.Exception.Message)"
    Write-Host "Register the $bits-bit Oskiva.DLL first (register.cmd, as administrator)."
    exit 2
}

try {
    [void]$linker.SetField("MsgType", "char", 4, "AQ01")
    [void]$linker.SetField("Branch", "numeric", 2, "17")
    [void]$linker.SetField("Teller", "numeric", 4, "90210")
    [void]$linker.SetField("Account", "char", 12, "300124567890")
    [void]$linker.SetField("Balance", "numeric", 8, "0")
    [void]$linker.SetField("Holder", "char", 16, "")
    [void]$linker.SetField("Status", "numeric", 2, "0")
    $linker.ApplyNetworkByteOrder()
    $linker.HOST = $HostText
    $linker.RspLen = 48

    $result = $linker.StartAction()
    Write-Host "result=$result"
    if ($result -ne 0) {
        Write-Host "ErrMsg=$($linker.ErrMsg)"
        exit 1
    }
    foreach ($name in "MsgType", "Branch", "Teller", "Account", "Balance", "Holder", "Status") {
        Write-Host "$name=$($linker.GetVal($name))"
    }
    Write-Host "GetRspVal=$($linker.GetRspVal())"
    exit 0
} finally {
    [void][System.Runtime.InteropServices.Marshal]::ReleaseComObject($linker)
}
