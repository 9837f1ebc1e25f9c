# )CHECK: WS runs the consistency check (silent on a sound workspace), WS ON and ALL check before
# every line and after every step, the other words set options or list namespaces; a missing or
# unknown word, and anything after an option, is INCORRECT COMMAND.
CLEAR WS
      )CHECK WS
      )check ws
      )CHECK
INCORRECT COMMAND
      )CHECK FOO
INCORRECT COMMAND
      )CHECK WS ALL
      A←⍳10
      B←'text' (2 3⍴⍳6) (⊂1 2)
      ⎕FX 'Z←F X' 'Z←X+1'
F
      F¨A
2 3 4 5 6 7 8 9 10 11
      C←B[2]
      )ERASE B
      '1' ⎕EA 'nosuch'
1
      )CHECK WS BAD
INCORRECT COMMAND
      )CHECK WS OFF EXTRA
INCORRECT COMMAND
      )CHECK MAP
      )CHECK NS
      )CHECK NSS
      )CHECK WUMPLE
      )CHECK TRACE
INCORRECT COMMAND
      )CHECK TRACE NS FREE
INCORRECT COMMAND
      )CHECK TRACE OFF
      )CHECK WS
