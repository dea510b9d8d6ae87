; greet: an area's OnEnter script, as the compiler writes it, run in the
; world of examples/greet.json:
;
;   build/QRLScriptConsole -world examples/greet.json -saveworld saved.json build/examples/greet
;
;   void main()
;   {
;       object oPC = GetEnteringObject();
;       if (!GetIsPC(oPC)) return;
;       int nVisits = GetLocalInt(oPC, "visits") + 1;
;       SetLocalInt(oPC, "visits", nVisits);
;       if (nVisits == 1) {
;           GiveGoldToCreature(oPC, 50);
;           SendMessageToPC(oPC, "Welcome to the inn! Have 50 gold.");
;       } else {
;           SendMessageToPC(oPC, "Welcome back! Visits: " + IntToString(nVisits));
;       }
;       AssignCommand(GetObjectByTag("KEEPER"), SpeakString("Another guest!"));
;   }
        JSR main
        RETN

main:
        RSADDO                  ; object oPC = GetEnteringObject();
        ACTION 25, 0
        CPDOWNSP -8, 4
        MOVSP -4
        CPTOPSP -4, 4           ; if (!GetIsPC(oPC)) return;
        ACTION 217, 1
        JZ done

        RSADDI                  ; int nVisits = GetLocalInt(oPC, "visits") + 1;
        CONSTS "visits"
        CPTOPSP -12, 4
        ACTION 51, 2
        CONSTI 1
        ADDII
        CPDOWNSP -8, 4
        MOVSP -4
        CPTOPSP -4, 4           ; SetLocalInt(oPC, "visits", nVisits);
        CONSTS "visits"
        CPTOPSP -16, 4
        ACTION 55, 3

        CPTOPSP -4, 4           ; if (nVisits == 1)
        CONSTI 1
        EQUALII
        JZ again
        CONSTI 1                ; GiveGoldToCreature(oPC, 50);
        CONSTI 50
        CPTOPSP -16, 4
        ACTION 322, 3
        CONSTS "Welcome to the inn! Have 50 gold."
        CPTOPSP -12, 4          ; SendMessageToPC(oPC, ...);
        ACTION 374, 2
        JMP keeper
again:
        CONSTS "Welcome back! Visits: "
        CPTOPSP -8, 4           ; IntToString(nVisits)
        ACTION 92, 1
        ADDSS
        CPTOPSP -12, 4          ; SendMessageToPC(oPC, ...);
        ACTION 374, 2

keeper:
        STORE_STATE.10 0, 0     ; AssignCommand(GetObjectByTag("KEEPER"), SpeakString("Another guest!"));
        JMP assign
        CONSTI 0                ; the stored code: SpeakString("Another guest!", TALKVOLUME_TALK)
        CONSTS "Another guest!"
        ACTION 221, 2
        RETN
assign:
        CONSTI 0
        CONSTS "KEEPER"
        ACTION 200, 2
        ACTION 6, 2
        MOVSP -4                ; nVisits
done:
        MOVSP -4                ; oPC
        RETN
