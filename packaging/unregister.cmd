@echo off
rem Unregisters Oskiva.DLL: on 64-bit Windows both x86\ (with the 32-bit
rem regsvr32 in SysWOW64) and x64\ (with the 64-bit regsvr32), on 32-bit
rem Windows x86\ only. Close the programs that use the object first.
rem Works from a 64-bit and from a 32-bit command prompt. Needs administrator
rem rights, like the registration.
call "%~dp0register.cmd" /u
exit /b %errorlevel%
