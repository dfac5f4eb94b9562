@echo off
rem Registers Oskiva.DLL so that scripts, ASP, VBA and COM+ can create
rem "Oskiva.Linker". On 64-bit Windows both DLLs are registered: x86\ for
rem 32-bit hosts (with the 32-bit regsvr32 in SysWOW64) and x64\ for 64-bit
rem hosts (with the 64-bit regsvr32). On 32-bit Windows only x86\ is.
rem Works from a 64-bit and from a 32-bit command prompt. Needs administrator
rem rights: the registration is written for all users of the machine.
rem "register.cmd /u" unregisters, as unregister.cmd does.
setlocal
set "ACTION=register"
set "DONE=Registered"
set "SWITCHES=/s"
if /i "%~1"=="/u" set "ACTION=unregister"
if /i "%~1"=="/u" set "DONE=Unregistered"
if /i "%~1"=="/u" set "SWITCHES=/s /u"
net session >nul 2>&1
if errorlevel 1 goto not_admin

set "HERE=%~dp0"
rem A 32-bit prompt on 64-bit Windows sees PROCESSOR_ARCHITEW6432 and reaches
rem the 64-bit System32 only through Sysnative.
set "REGSVR32_X86=%SystemRoot%\System32\regsvr32.exe"
set "REGSVR32_X64="
if defined PROCESSOR_ARCHITEW6432 (
    set "REGSVR32_X86=%SystemRoot%\SysWOW64\regsvr32.exe"
    set "REGSVR32_X64=%SystemRoot%\Sysnative\regsvr32.exe"
) else if /i not "%PROCESSOR_ARCHITECTURE%"=="x86" (
    set "REGSVR32_X86=%SystemRoot%\SysWOW64\regsvr32.exe"
    set "REGSVR32_X64=%SystemRoot%\System32\regsvr32.exe"
)

set "FAILED="
call :one "%REGSVR32_X86%" "%HERE%x86\Oskiva.DLL" "32-bit"
if defined REGSVR32_X64 call :one "%REGSVR32_X64%" "%HERE%x64\Oskiva.DLL" "64-bit"
if defined FAILED exit /b 1
exit /b 0

:one
rem Plain lines, no blocks: a path such as "C:\Program Files (x86)\..." would
rem end a parenthesised block early.
if not exist "%~2" goto missing
"%~1" %SWITCHES% "%~2"
if errorlevel 1 goto regsvr32_failed
echo %DONE% %~2 for %~3 hosts.
goto :eof
:missing
echo Missing %~2: unpack the whole package first.
set "FAILED=1"
goto :eof
:regsvr32_failed
echo Could not %ACTION% %~2 for %~3 hosts: regsvr32 exit code %errorlevel%.
set "FAILED=1"
goto :eof

:not_admin
echo This needs administrator rights. Open "Command Prompt" with
echo "Run as administrator" and run %~nx0 again.
exit /b 5
