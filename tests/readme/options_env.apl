# README "Options and kalo.ini": an option from the environment (APL and the upper-case name);
# an option no program asks for is ignored.
# env: APLWS=64m,2047m,64m
# args: -nosuchoption 5
CLEAR WS
      ⍴⍋?1000000⍴1000000
1000000
