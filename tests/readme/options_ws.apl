# README "Options and kalo.ini": with -ws initial,maximum,step the workspace grows on demand,
# so a million-element sort runs (the built-in 10m is WS FULL: options_default).
# args: -ws 64m,2047m,64m
CLEAR WS
      ⍴⍋?1000000⍴1000000
1000000
