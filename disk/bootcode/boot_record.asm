; The boot record. The firmware loads one of its 64 copies to 0000:7C00 and
; runs it. Copy u lies at absolute sector u; a firmware that starts copy u
; sees the disk from that sector on, so absolute sector n is BIOS sector
; n - u. The record reads the packed loader, which starts at absolute sector
; base + 1, to LOADER_ADDR and enters it with DL = boot drive and
; BP = this record (the loader reads the copy index and base from it).
;
; Bytes 429..439 are fields the writer sets; 440..509 receive the disk's
; signature and partition records; the code stays below 429.

bits 16
cpu 386
%include "layout.inc"

org BOOT_RECORD_ADDR

record:
    jmp short main          ; 0xEB 0x5E
    nop
    times BR_SECTORS_PER_TRACK - ($ - $$) db 0
    dw 63
    dw 255
    times BR_DRIVE - ($ - $$) db 0
    db 0x80
    times BR_CODE_START - ($ - $$) db 0

main:
    cli
    xor ax, ax
    mov ss, ax
    mov sp, STACK_TOP
    mov ds, ax
    mov es, ax
    sti
    cld
    mov [record + BR_DRIVE], dl
    call serial_init

    mov ah, 0x41            ; extended disk reads present?
    mov bx, 0x55AA
    mov dl, [record + BR_DRIVE]
    int 0x13
    mov si, msg_no_lba
    jc fail
    cmp bx, 0xAA55
    jne fail
    test cl, 1
    jz fail

    ; disk address packet: the loader's sectors to 0000:LOADER_ADDR
    mov si, VARS_ADDR
    mov word [si], 0x0010
    mov dword [si + 4], LOADER_ADDR
    movzx eax, word [record + BR_BASE_SECTOR]
    inc eax
    movzx ecx, word [record + BR_COPY_INDEX]
    sub eax, ecx
    mov [si + 8], eax
    mov dword [si + 12], 0
    mov di, 3               ; tries
.read:
    mov word [si + 2], LOADER_SECTORS
    mov dl, [record + BR_DRIVE]
    mov ah, 0x42
    int 0x13
    jnc .check
    xor ah, ah              ; reset the drive and try again
    mov dl, [record + BR_DRIVE]
    int 0x13
    mov si, VARS_ADDR
    dec di
    jnz .read
    jmp short .unreadable

.check:
    ; a packed sector carries its own absolute number: the right one was read
    mov ax, [record + BR_BASE_SECTOR]
    inc ax
    cmp [LOADER_ADDR + PACKED_PAYLOAD], ax
    jne .unreadable
    mov dl, [record + BR_DRIVE]
    mov bp, record
    jmp 0:LOADER_ENTRY

.unreadable:
    mov si, msg_no_loader
fail:
    call print
    jmp halt

%include "console.inc"

msg_no_lba:     db "Vostrel: this BIOS has no LBA disk reads.", 13, 10, 0
msg_no_loader:  db "Vostrel: cannot read the loader.", 13, 10, 0

code_end:
%if code_end - record > BR_CODE_END
%error "boot record code runs into the fields at 429"
%endif
    times BR_FLAGS - ($ - $$) db 0
    db 0x3F                 ; BR_FLAGS
    dw 0                    ; BR_COPY_INDEX, set per copy
    db 63                   ; BR_GEOMETRY_SECTORS
    db 255                  ; BR_GEOMETRY_HEADS
    dw 63                   ; BR_BASE_SECTOR
    db "FBBF"               ; BR_MAGIC
    times BR_SIGNATURE - ($ - $$) db 0
    db 0x55, 0xAA
