; runscript: int main(string script) runs the script named by its parameter
; with ExecuteScript, at once and nested inside the action call, then goes
; on and returns the length of the name.
;
;   build/QRLScriptConsole build/examples/runscript build/examples/delay
;
; prints "runscript: running build/examples/delay", everything delay prints
; while it runs ("delay: queued"), "runscript: back", and then, after
; runscript has returned, the output of the commands that delay queued. The
; program exits with 20, the length of "build/examples/delay". A name that
; cannot be loaded gives a warning, and runscript still goes on.
;
; The entry code reserves the int return value; the parameter (a text) lies
; above it, so inside main the name is at -4 and the return value at -8.
        RSADDI                  ; the return value
        JSR main
        RETN

main:
        CONSTS "runscript: running "
        CPTOPSP -8, 4           ; the name
        ADDSS
        ACTION 1, 1             ; PrintString("runscript: running " + script)

        CONSTO 0                ; OBJECT_SELF: the script's self object
        CPTOPSP -8, 4           ; the name
        ACTION 8, 2             ; ExecuteScript(script, OBJECT_SELF)

        CONSTS "runscript: back"
        ACTION 1, 1             ; PrintString

        CPTOPSP -4, 4           ; the name
        ACTION 59, 1            ; GetStringLength
        CPDOWNSP -12, 4         ; return value = the length
        MOVSP -8                ; drop the length and the parameter
        RETN
