# DISPLAY, the external function processor 11 finds by name for a class number: arrays in boxes
# marked by axis (→ ↓, ⊖ ⌽ when empty) and by kind (~ numbers, ─ characters, + mixed, ∊ nested).
CLEAR WS
      3 11 ⎕NA 'DISPLAY'
1
      DISPLAY 1 2 3
┌→────┐
│1 2 3│
└~────┘
      DISPLAY 'abc' (2 2⍴⍳4) 'x'
┌→────────────┐
│┌→──┐ ┌→──┐ x│
││abc│ ↓1 2│  │
│└───┘ │3 4│  │
│      └~──┘  │
└∊────────────┘
      DISPLAY 2 3⍴'abcdef'
┌→──┐
↓abc│
│def│
└───┘
      DISPLAY ⍳0
┌⊖┐
│0│
└~┘
      DISPLAY ''
┌⊖┐
│ │
└─┘
      DISPLAY 0 3⍴0
┌→┐
⌽0│
└~┘
      DISPLAY 1.5 ¯2 1E20
┌→──────────┐
│1.5 ¯2 1E20│
└~──────────┘
      DISPLAY 2 2 3⍴⍳12
┌→───────┐
↓ 1  2  3│
↓ 4  5  6│
│        │
│ 7  8  9│
│10 11 12│
└~───────┘
      DISPLAY ⊂1 2
┌─────┐
│┌→──┐│
││1 2││
│└~──┘│
└∊────┘
      DISPLAY 5
5
      DISPLAY 1 'a'
┌→──┐
│1 a│
└+──┘
      DISPLAY 'é⍴'
┌→─┐
│é⍴│
└──┘
      X←DISPLAY ⊂⊂'ab'
      ⍴X
7 8
      1 DISPLAY 2
VALENCE ERROR
»      1 DISPLAY 2
»      ^ ^
