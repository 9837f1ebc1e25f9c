# A second interpreter through KALOPIA: an error of what it executes comes back with the first
# row of its message as the error's text (the line, ⎕EM's first row and ⎕ET as DOMAIN ERROR
# would give them), in a function as at the prompt, and as data in the trapped form.
CLEAR WS
      (':link.function :lib.libextfns :proc.KALOPIA :valence.12' 11) ⎕NA 'KALOPIA'
1
      H←KALOPIA 'START'
      KALOPIA 'EXECUTE' H '2×3'
6
      KALOPIA 'EXECUTE' H '1÷0'
DOMAIN ERROR
»      KALOPIA 'EXECUTE' H '1÷0'
»      ^
      ⎕ET
5 4
      ⍴⎕EM
3 31
      ⎕EM[1;⍳13]
DOMAIN ERROR 
      ⎕FX 'Z←TRY' 'Z←KALOPIA ''EXECUTE'' H ''UNDEFINED+1'''
TRY
      TRY
VALUE ERROR
TRY[1] Z←KALOPIA 'EXECUTE' H 'UNDEFINED+1'
»        ^^
      ⎕ET
3 1
      )RESET
      '⎕EM[1;⍳12]' ⎕EA 'KALOPIA ''EXECUTE'' H ''2 3+4 5 6'''
LENGTH ERROR
      1 KALOPIA 'EXECUTE' H '⍳¯1'
 5 4  1  DOMAIN ERROR 
»               ⍳¯1    
»               ^      
      KALOPIA 'STOP' H
