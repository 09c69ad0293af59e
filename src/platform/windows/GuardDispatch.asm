; The default target of Control Flow Guard's dispatch pointer (Runtime.cpp): a jump to the
; target of the call, which the caller passes in rax. The loader replaces the pointer with its
; own check where it enforces the guard.
.code
GuardDispatchJump PROC
    jmp rax
GuardDispatchJump ENDP
END
