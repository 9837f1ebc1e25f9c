# README "Options and kalo.ini": the built-in workspace is a fixed 10m, too small for a
# million-element sort.
CLEAR WS
      ⍴⍋?1000000⍴1000000
WS FULL
»      ⍴⍋?1000000⍴1000000
»       ^^
