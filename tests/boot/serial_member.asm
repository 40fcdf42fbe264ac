; A boot member for the boot tests. The loader places it at linear 0x8000 and
; enters it at 0000:8200. The test pads it with a pattern (the dword at member
; offset o holds o XOR PATTERN_KEY) up to the size it writes at SIZE_FIELD;
; the member checks every dword, prints one line on COM1 and the screen, and
; then resets the machine (QEMU runs with -no-reboot, so it ends).
;
;   "VOSTREL TEST MEMBER: <size hex> bytes intact, drive <dl hex>"
;   "VOSTREL TEST MEMBER: corrupt at offset <hex>"

bits 16
cpu 386
org 0x8000

PATTERN_KEY equ 0xA5C3E1F7
COM1        equ 0x3F8

member:
    db "VOSTRELTESTMEMBR"       ; 0..15
size_field:
    dd 0                        ; 16: total size in bytes, set by the test
pattern_field:
    dd pattern_start - member   ; 20: where the pattern begins
    times 512 - ($ - $$) db 0

start:                          ; 0x8200
    cli
    xor ax, ax
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov sp, 0x7C00
    sti
    cld
    mov [drive], dl
    call serial_init

    mov esi, pattern_start - member ; member offset
.check:
    cmp esi, [size_field]
    jae .intact
    mov ebx, esi
    add ebx, 0x8000
    mov eax, ebx
    shr eax, 4
    mov fs, ax
    and bx, 15
    mov eax, esi
    xor eax, PATTERN_KEY
    cmp [fs:bx], eax
    jne .corrupt
    add esi, 4
    jmp .check

.intact:
    mov si, msg_head
    call print
    mov eax, [size_field]
    call print_hex32
    mov si, msg_intact
    call print
    mov al, [drive]
    call print_hex8
    jmp .end
.corrupt:
    push esi
    mov si, msg_head
    call print
    mov si, msg_corrupt
    call print
    pop eax
    call print_hex32
.end:
    mov si, msg_newline
    call print
    ; triple fault: the machine resets and QEMU, run with -no-reboot, exits
    lidt [null_idt]
    int 3

serial_init:
    mov dx, COM1 + 1
    xor al, al
    out dx, al
    mov dl, 0xFB
    mov al, 0x80
    out dx, al
    mov dl, 0xF8
    mov al, 1
    out dx, al
    inc dx
    xor al, al
    out dx, al
    mov dl, 0xFB
    mov al, 3
    out dx, al
    ret

print:
    lodsb
    test al, al
    jz .done
    call put_char
    jmp print
.done:
    ret

put_char:
    pusha
    mov ah, al
    mov dx, COM1 + 5
    mov cx, 0xFFFF
.wait:
    in al, dx
    test al, 0x20
    loopz .wait
    mov dl, 0xF8
    mov al, ah
    out dx, al
    popa
    ret

print_hex32:
    mov cx, 8
    jmp hex_digits
print_hex8:
    shl eax, 24
    mov cx, 2
hex_digits:
    rol eax, 4
    push eax
    and al, 15
    add al, '0'
    cmp al, '9'
    jbe .put
    add al, 'A' - '9' - 1
.put:
    call put_char
    pop eax
    loop hex_digits
    ret

null_idt:       dw 0, 0, 0
msg_head:       db "VOSTREL TEST MEMBER: ", 0
msg_intact:     db " bytes intact, drive ", 0
msg_corrupt:    db "corrupt at offset ", 0
msg_newline:    db 13, 10, 0
drive:          db 0

    align 4
pattern_start:
