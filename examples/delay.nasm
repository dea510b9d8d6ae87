; delay: void main() queues deferred work and returns at once; the program
; keeps running until every queued command has run, then ends.
;
;   build/QRLScriptConsole build/examples/delay
;
; prints, in this order:
;   delay: queued                  (main, which then returns)
;   delay: assigned                (AssignCommand: 1 millisecond later)
;   delay: half a second later     (DelayCommand 0.5, which queues another)
;   delay: one second later        (the second DelayCommand 0.5)
;
; A command's code is stored with STORE_STATE just before the action that
; queues it: the type byte .10 is the distance to the code to keep (16 bytes:
; this instruction and the JMP after it), which runs later, ends with RETN,
; and is jumped over now. Then come the action's other arguments and the
; ACTION itself (the stored code counts as an argument).
        JSR main
        RETN

main:
        CONSTS "delay: queued"
        ACTION 1, 1             ; PrintString

        ; DelayCommand(0.5, { PrintString(...); DelayCommand(0.5, ...) })
        STORE_STATE.10 0, 0     ; no globals, no locals to keep
        JMP queue_first
        CONSTS "delay: half a second later"
        ACTION 1, 1             ; PrintString
        STORE_STATE.10 0, 0
        JMP queue_second
        CONSTS "delay: one second later"
        ACTION 1, 1             ; PrintString
        RETN
queue_second:
        CONSTF 0.5
        ACTION 7, 2             ; DelayCommand, queued from the delayed code
        RETN
queue_first:
        CONSTF 0.5
        ACTION 7, 2             ; DelayCommand

        ; AssignCommand(OBJECT_SELF, PrintString("delay: assigned"))
        STORE_STATE.10 0, 0
        JMP queue_assigned
        CONSTS "delay: assigned"
        ACTION 1, 1             ; PrintString
        RETN
queue_assigned:
        CONSTO 0                ; OBJECT_SELF
        ACTION 6, 2             ; AssignCommand
        RETN
