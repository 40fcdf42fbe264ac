; The second-stage loader. The boot record reads its four packed sectors to
; LOADER_ADDR and enters at LOADER_ENTRY with DL = boot drive and BP = the
; running boot record. Each sector holds 510 bytes of the loader and, in its
; last word, the low 16 bits of its own absolute sector number; the code in
; the first 510 bytes checks those numbers and moves the payloads together.
;
; The loader then reads the file table that follows it, picks the first entry
; whose flags carry FE_FLAG_BOOT, loads that member whole to linear
; MEMBER_ADDR (unpacking 510-byte payloads when it lies in the primary area)
; and enters it at 0000:MEMBER_ENTRY with DL = boot drive.
;
; All sector numbers on the disk are absolute; the firmware that started copy
; u of the boot record sees absolute sector n as its sector n - u.

bits 16
cpu 386

%include "layout.inc"

org LOADER_ADDR

TEXT_BYTES equ 320                  ; a message with a member's name

loader:
    dw LOADER_SECTORS               ; LH_SECTOR_COUNT
    jmp short entry                 ; LH_ENTRY_JUMP
    db VERSION_MAJOR, VERSION_MINOR ; LH_VERSION
    dw 1                            ; LH_TABLE_IN_USE, set by the writer
    dw 0                            ; LH_TABLE_SECTORS
    dw 0                            ; LH_PRIMARY_SECTORS
    dd 0                            ; LH_EXTENDED_SECTORS
%if $ - loader != LH_SIZE
%error "loader header size"
%endif

entry:
    cld
    xor ax, ax
    mov ds, ax
    mov es, ax
    mov [drive], dl
    movzx eax, word [bp + BR_COPY_INDEX]
    mov [copy_index], eax
    movzx eax, word [bp + BR_BASE_SECTOR]
    inc eax
    mov [loader_sector], eax
    call serial_init

    ; Only the first sector is in place yet: check all four and unpack.
    mov cx, [loader + LH_SECTOR_COUNT]
    cmp cx, LOADER_SECTORS
    jne .damaged
    mov di, loader
    mov ax, [loader_sector]
    call unpack
    jnc main
.damaged:
    mov si, msg_loader_damaged

fail:
    call print
    jmp halt

; Checks that each of CX packed sectors at ES:DI (DS = ES) carries its own
; number, starting at AX, and moves their 510-byte payloads together in
; place. CF set on a wrong number.
unpack:
    mov si, di
.sector:
    cmp [si + PACKED_PAYLOAD], ax
    jne .wrong
    push cx
    mov cx, PACKED_PAYLOAD
    rep movsb
    pop cx
    inc si                          ; over the number
    inc si
    inc ax
    loop .sector
    clc
    ret
.wrong:
    stc
    ret

%include "console.inc"

msg_loader_damaged: db "Vostrel loader: the loader sectors on this stick are damaged.", 13, 10, 0

first_sector_end:
%if first_sector_end - loader > PACKED_PAYLOAD
%error "code that runs before the unpack must fit the first sector's payload"
%endif

main:
    ; the file table follows the loader
    movzx eax, word [loader + LH_SECTOR_COUNT]
    add eax, [loader_sector]
    mov [table_sector], eax
    mov cx, [loader + LH_TABLE_IN_USE]
    mov dx, [loader + LH_TABLE_SECTORS]
    cmp cx, dx
    jbe .in_table
    mov cx, dx
.in_table:
    cmp cx, TABLE_MAX_SECTORS
    jbe .fits
    mov cx, TABLE_MAX_SECTORS       ; boot members stand early in any sane table
.fits:
    mov si, msg_no_member
    test cx, cx
    jz fail
    mov [table_count], cx
    mov edi, TABLE_ADDR
    call read_sectors
    mov di, TABLE_ADDR
    mov cx, [table_count]
    mov ax, [table_sector]
    call unpack
    mov si, msg_table_damaged
    jc fail
    mov byte [di], 0                ; DI = end of the stream: the walk stops here
    mov [table_end], di

    ; the first boot member in table order
    mov si, TABLE_ADDR
.walk:
    movzx bx, byte [si + FE_LENGTH]
    test bx, bx
    jz .none
    lea bx, [bx + si + 2]           ; next entry
    cmp bx, [table_end]
    ja .none                        ; runs past the stream
    test byte [si + FE_FLAGS], FE_FLAG_BOOT
    jnz found
    mov si, bx
    jmp .walk
.none:
    mov si, msg_no_member
    jmp fail

found:
    push si                         ; "starting NAME", as one text
    mov di, text
    mov si, msg_starting
    call append
    pop si
    push si
    lea si, [si + FE_NAME]
    call append
    mov si, msg_newline
    call append
    mov si, text
    call print
    pop si

    mov eax, [si + FE_SIZE]
    cmp eax, SECTOR_BYTES
    jbe .bad_size                   ; nothing at MEMBER_ENTRY
    cmp eax, MEMBER_MAX_BYTES
    ja .bad_size
    mov [left], eax
    mov eax, [si + FE_FIRST_SECTOR]
    mov [member_sector], eax
    mov dword [dest], MEMBER_ADDR
    mov word [payload], SECTOR_BYTES
    movzx edx, word [loader + LH_PRIMARY_SECTORS]
    cmp eax, edx
    jae .chunk
    mov word [payload], PACKED_PAYLOAD
    jmp .chunk
.bad_size:
    mov si, msg_bad_size
    jmp fail

.chunk:
    ; sectors in this chunk: the rest of the member, at most CHUNK_SECTORS
    movzx ecx, word [payload]
    mov eax, [left]
    add eax, ecx
    dec eax
    xor edx, edx
    div ecx
    cmp eax, CHUNK_SECTORS
    jbe .count
    mov eax, CHUNK_SECTORS
.count:
    mov cx, ax
    mov [chunk], cx
    mov eax, [member_sector]
    mov edi, [dest]
    call read_sectors
    cmp word [payload], PACKED_PAYLOAD
    jne .advance
    mov ebx, [dest]                 ; unpack where it was read
    mov di, bx
    and di, 15
    shr ebx, 4
    mov cx, [chunk]
    mov ax, [member_sector]
    push ds
    mov ds, bx
    mov es, bx
    call unpack
    pop ds
    push ds
    pop es
    mov si, msg_member_damaged
    jc fail
.advance:
    movzx eax, word [chunk]
    add [member_sector], eax
    movzx ecx, word [payload]
    mul ecx
    add [dest], eax
    sub [left], eax
    jbe start_member                ; all of it (the last sector may hold less)
    jmp .chunk

start_member:
    mov dl, [drive]
    xor ax, ax
    mov ds, ax
    mov es, ax
    jmp 0:MEMBER_ENTRY

; Reads CX (1..CHUNK_SECTORS) sectors from absolute sector EAX to linear
; address EDI with extended reads. A read that fails three times ends here
; with a message naming the sector.
read_sectors:
    pushad
    mov [failed_sector], eax
    sub eax, [copy_index]           ; the BIOS sees the disk from copy u on
    jb .failed
    mov si, dap
    mov word [si], 0x0010
    mov [si + 8], eax
    mov dword [si + 12], 0
    mov eax, edi
    and ax, 15
    mov [si + 4], ax
    shr edi, 4
    mov [si + 6], di
    mov bp, 3
.try:
    mov [si + 2], cx
    mov dl, [drive]
    mov ah, 0x42
    int 0x13
    jnc .done
    xor ah, ah
    mov dl, [drive]
    int 0x13
    mov si, dap
    dec bp
    jnz .try
.failed:
    mov eax, [failed_sector]        ; into the message's eight digits
    mov di, msg_read_error_digits
    mov cx, 8
.digit:
    rol eax, 4
    mov bl, al
    and bl, 15
    add bl, '0'
    cmp bl, '9'
    jbe .put
    add bl, 'A' - '9' - 1
.put:
    mov [di], bl
    inc di
    loop .digit
    mov si, msg_read_error
    jmp fail
.done:
    popad
    ret

; Copies the zero-terminated text at DS:SI to ES:DI; DI ends on its zero,
; so texts can be joined. Long texts are cut to fit the buffer.
append:
    cmp di, text + TEXT_BYTES - 1
    jae .end
    lodsb
    stosb
    test al, al
    jnz append
    dec di
    ret
.end:
    mov byte [di], 0
    ret

msg_starting:       db "Vostrel loader: starting ", 0
msg_newline:        db 13, 10, 0
msg_no_member:      db "Vostrel loader: no boot member in the file table; this stick cannot start.", 13, 10, 0
msg_table_damaged:  db "Vostrel loader: the file table on this stick is damaged.", 13, 10, 0
msg_bad_size:       db "Vostrel loader: the boot member must be larger than 512 bytes and at most 480 KiB.", 13, 10, 0
msg_member_damaged: db "Vostrel loader: the boot member's data on this stick is damaged.", 13, 10, 0
msg_read_error:     db "Vostrel loader: disk read error at sector 0x"
msg_read_error_digits:
                    db "00000000.", 13, 10, 0

loader_end:
%if loader_end - loader > LOADER_BYTES
%error "the loader outgrew its 1648 bytes"
%endif
    times LOADER_BYTES - ($ - $$) db 0

absolute VARS_ADDR
dap:            resb 16
drive:          resb 1
                resb 3
copy_index:     resd 1
loader_sector:  resd 1
table_sector:   resd 1
table_count:    resw 1
table_end:      resw 1
member_sector:  resd 1
left:           resd 1
dest:           resd 1
payload:        resw 1
chunk:          resw 1
failed_sector:  resd 1
text:           resb TEXT_BYTES
