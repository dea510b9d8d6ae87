; heartbeat: a script that queues itself again every 6 seconds, for ever, as
; a heartbeat script does; each beat counts itself in a local of OBJECT_SELF
; and prints the count. Such a script ends only with -until:
;
;   build/QRLScriptConsole -nologo -fasttime -until 30s -self inn -world examples/greet.json build/examples/heartbeat
;
; prints "heartbeat: INN beat 1" at script time 0 s, then beats 2 to 6
; every 6 seconds, and the line of -until with the one command left.
        JSR main
        RETN

main:
        CONSTS "beats"          ; SetLocalInt(OBJECT_SELF, "beats", GetLocalInt(OBJECT_SELF, "beats") + 1)
        CONSTO 0
        ACTION 51, 2            ; GetLocalInt
        CONSTI 1
        ADDII
        CONSTS "beats"
        CONSTO 0
        ACTION 55, 3            ; SetLocalInt

        CONSTS "heartbeat: "    ; PrintString("heartbeat: " + GetTag(OBJECT_SELF) + " beat " + IntToString(beats))
        CONSTO 0
        ACTION 168, 1           ; GetTag
        ADDSS
        CONSTS " beat "
        ADDSS
        CONSTS "beats"
        CONSTO 0
        ACTION 51, 2            ; GetLocalInt
        ACTION 92, 1            ; IntToString
        ADDSS
        ACTION 1, 1             ; PrintString

        ; DelayCommand(6.0, main()): the stored code calls main again.
        STORE_STATE.10 0, 0
        JMP queue
        JSR main
        RETN
queue:
        CONSTF 6.0
        ACTION 7, 2             ; DelayCommand
        RETN
