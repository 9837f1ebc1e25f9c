# ⍎, ⎕EA and ⎕EC: values, no values, caught errors and their codes.
CLEAR WS
      ⍎'2+3'
5
      ⍎''
      X←⍎''
VALUE ERROR
»      X←⍎''
»       ^^
      ⎕EC '2+3'
 1  0 0  5 
      ⎕EC 'X←3'
 2  0 0  3 
      ⎕EC ''
 3  0 0    
      ⎕EC '→10'
 4  0 0  10 
      R←⎕EC '1 2+1 2 3'
      R
 0  5 3  LENGTH ERROR    
»               1 2+1 2 3 
»               ^  ^      
      ⎕ET
3 2
      '''caught''' ⎕EA 'UNDEFINED'
caught
      '' ⎕EA 'UNDEFINED'
      ⎕ET
3 2
      '1+' ⎕EA 'UNDEFINED'
SYNTAX ERROR
»      1+
»      ^^
»      '1+' ⎕EA 'UNDEFINED'
»      ^    ^
      ⎕FX 'Z←INNER X' 'Z←X+1 2 3'
INNER
      ⎕FX 'Z←OUTER X' 'Z←1+INNER X'
OUTER
      '0' ⎕EA 'OUTER 1 2'
0
      ⎕EC 'OUTER 1 2'
 0  5 3  LENGTH ERROR         
»         INNER[1] Z←X+1 2 3   
»                   ^ ^        
»         OUTER[1] Z←1+INNER X 
»                     ^^       
      ⍎ 2 2
DOMAIN ERROR
»      ⍎2 2
»      ^
      ⎕EC 1 2
DOMAIN ERROR
»      ⎕EC 1 2
»      ^
      '' ⎕EA 1
DOMAIN ERROR
»      '' ⎕EA 1
»      ^  ^
      (2 3) ⎕EA '1'
DOMAIN ERROR
»      (2 3)⎕EA '1'
»      ^    ^
      ⍎¨((126 127 128 129 130)⍴¨⊂'1+'),¨⊂'0'
63 73 64 74 65
      ⍎(200⍴' '),'2×3',(200⍴' ')
6
      )OFF
