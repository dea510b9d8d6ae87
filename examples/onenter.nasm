; onenter: a module script of the everyday shape: it counts a local on the
; module, greets the first player, heals the object it runs on and queues a
; reminder an hour later. Nearly every action it calls is a game query that
; only the game can answer, so a plain run stops at the first one; with
; -stubs the unimplemented ones answer with a typed default and the run goes
; on, -calllog shows every call, and -fasttime makes the hour pass at once:
;
;   build/QRLScriptConsole -nologo -stubs -fasttime -calllog - build/examples/onenter
;
; void main()
; {
;     object oModule = GetModule();
;     int nVisits = GetLocalInt(oModule, "visits") + 1;
;     SetLocalInt(oModule, "visits", nVisits);
;     SendMessageToPC(GetFirstPC(), "Welcome back");
;     ApplyEffectToObject(DURATION_TYPE_INSTANT, EffectHeal(10), OBJECT_SELF);
;     DelayCommand(3600.0, PrintString("onenter: an hour later"));
; }
        JSR main
        RETN

main:
        RSADDO                  ; object oModule = GetModule();
        ACTION 242, 0           ; GetModule
        CPDOWNSP -8, 4
        MOVSP -4
        RSADDI                  ; int nVisits = GetLocalInt(oModule, "visits") + 1;
        CONSTS "visits"
        CPTOPSP -12, 4
        ACTION 51, 2            ; GetLocalInt
        CONSTI 1
        ADDII
        CPDOWNSP -8, 4
        MOVSP -4
        CPTOPSP -4, 4           ; SetLocalInt(oModule, "visits", nVisits);
        CONSTS "visits"
        CPTOPSP -16, 4
        ACTION 55, 3            ; SetLocalInt
        CONSTS "Welcome back"   ; SendMessageToPC(GetFirstPC(), "Welcome back");
        CONSTI 1
        ACTION 548, 1           ; GetFirstPC
        ACTION 374, 2           ; SendMessageToPC
        CONSTF 0.0              ; ApplyEffectToObject(0, EffectHeal(10), OBJECT_SELF);
        CONSTO 0
        CONSTI 10
        ACTION 78, 1            ; EffectHeal
        CONSTI 0
        ACTION 220, 4           ; ApplyEffectToObject
        STORE_STATE.10 0, 0     ; DelayCommand(3600.0, PrintString(...));
        JMP queue
        CONSTS "onenter: an hour later"
        ACTION 1, 1             ; PrintString
        RETN
queue:
        CONSTF 3600.0
        ACTION 7, 2             ; DelayCommand
        MOVSP -8                ; nVisits, oModule
        RETN
