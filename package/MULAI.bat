@echo off
rem Calvorinth started by hand: sets up ADB where it is missing, then starts the bridge.
cd /d "%~dp0"
bridge.exe --setup-adb
if errorlevel 1 (
  pause
  exit /b 1
)
bridge.exe
pause
