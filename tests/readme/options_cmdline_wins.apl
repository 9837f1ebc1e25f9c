# README "Options and kalo.ini": the command line wins over kalo.ini, kalo.ini over the
# environment (which asks for a growing workspace here, in vain).
# env: KALOINI=$SRC/interphost/kalo.ini
# env: APLWS=64m,2047m,64m
# args: -ws 10m
CLEAR WS
      ⍴⍋?1000000⍴1000000
WS FULL
»      ⍴⍋?1000000⍴1000000
»       ^^
