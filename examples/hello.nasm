; hello: int main(int n) prints "Hello" and returns n.
;
;   build/QRLScriptConsole build/examples/hello 5     prints Hello, exits 5
;
; The entry code reserves the int return value, calls main and ends. The VM
; pushes the parameter (a text that reads as any type) above that reserved
; int before the first instruction, so inside main n is the top entry and
; the return value lies below it.
        RSADDI                  ; the return value
        JSR main
        RETN

main:
        CONSTS "Hello"
        ACTION 1, 1             ; PrintString("Hello")
        CPTOPSP -4, 4           ; n
        CPDOWNSP -12, 4         ; return value = n
        MOVSP -8                ; drop the copy and the parameter
        RETN
