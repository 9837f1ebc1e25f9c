# README "Options and kalo.ini": the kalo.ini the build places beside the programs gives a
# workspace that grows (64m,2047m,64m).
# env: KALOINI=$SRC/interphost/kalo.ini
CLEAR WS
      ⍴⍋?1000000⍴1000000
1000000
