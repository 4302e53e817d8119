@ECHO OFF
REM The demo world's stand-in for the flight simulator. The installer runs
REM it in DOSBox, from the simulator's directory, when its last question
REM is answered Y.
ECHO.
ECHO   Halvorn demo world
ECHO.
ECHO   This FS.BAT stands in for FltSim 5.0. A real one would start the
ECHO   simulator now. The installer placed these files:
ECHO.
ECHO   in SCENERY:
DIR SCENERY /B
ECHO   in SITUATIO:
DIR SITUATIO /B
ECHO.
PAUSE
