# Errors in lines that run after earlier work has left freed blocks below the top: caught by
# ⎕EA, suspended lines abandoned by → or )RESET, and a compaction between the allocation and the
# error all give back every block, and values made after such frees are the values asked for.
# args: -ws 512k,512k
CLEAR WS
      ⎕FX 'Z←N TRY E;I' 'I←0' 'L:→(N<I←I+1)/0' 'Z←''0''⎕EA E' '→L'
TRY
      ⎕FX 'Z←LEAK E;W' 'Z←10 TRY E' 'W←0' 'W←⎕WA' 'Z←500 TRY E' 'Z←W-⎕WA'
LEAK
      ⍝ small results made after the tries before freed theirs, then an error in the same line
      LEAK '(⍳3)(⍳4)(2 2⍴⍳4),÷0'
0
      LEAK '⍴¨(⍳3)(⍳4)(''ab'')(⍳0),⍎''÷0'''
0
      LEAK '÷¨(1 2)(3 4)(5 0)'
0
      LEAK '(⊂⍳3)⍴¨''abc''(⍳4)(1 2⍴⊂1 2)+''a'''
0
      LEAK '+/¨(1 2)(3 4)(''a'' 5)'
0
      LEAK '(⍳10)∘.×(⍳3),''a'''
0
      ⍝ a compaction between the allocation and the error moves what the line made
      LEAK '(⍳3)(⍳4)(2 2⍴⍳4),(20000⍴1.5),÷0'
0
      LEAK '⍴¨(⍳3)(⍳4),⊂(30000⍴0.5)÷0'
0
      )CHECK WS
      ⍝ values made after frees are the values asked for
      Z←⍴¨(⍳3)(⍳4)(⍳5) ⋄ Z←⍴¨(⍳3)(⍳4)(⍳5) ⋄ Z
 3  4  5 
      Z←(⍳3)∘.×⍳4 ⋄ Z←(⍳3)∘.×⍳4 ⋄ Z
1 2 3  4
2 4 6  8
3 6 9 12
      Q←'0'⎕EA '(⍳3)(⍳4),÷0' ⋄ Z←(1 2)(3 4) ⋄ Z
 1 2  3 4 
      ⍝ suspended, then abandoned (→ or )RESET): what the failed lines made goes with them
      ⎕FX 'Z←F N;A;B' 'A←(1+3|⍳N)⍴¨⊂⍳3' 'A←(1+3|⍳N)⍴¨⊂⍳3' 'B←⍴¨A' 'Z←B,÷0'
F
      ⎕FX 'Z←G N' 'Z←+/¨(1+3|⍳N)⍴¨⊂⍳3' 'Z←Z,⍎''÷0'''
G
      L←⍳0
      F 50
DOMAIN ERROR
F[4] Z←B,÷0
»        ^^
      G 20
DOMAIN ERROR
»      ÷0
»      ^
G[2] Z←Z,⍎'÷0'
»        ^^
      →
      →
      L←L,⎕WA
      F 50
DOMAIN ERROR
F[4] Z←B,÷0
»        ^^
      G 20
DOMAIN ERROR
»      ÷0
»      ^
G[2] Z←Z,⍎'÷0'
»        ^^
      →
      →
      L←L,⎕WA
      F 50
DOMAIN ERROR
F[4] Z←B,÷0
»        ^^
      G 20
DOMAIN ERROR
»      ÷0
»      ^
G[2] Z←Z,⍎'÷0'
»        ^^
      )RESET
      L←L,⎕WA
      G 20
DOMAIN ERROR
»      ÷0
»      ^
G[2] Z←Z,⍎'÷0'
»        ^^
      F 50
DOMAIN ERROR
F[4] Z←B,÷0
»        ^^
      )SI
F[4]
*
G[2]
*
      )RESET
      L←L,⎕WA
      (L[1]-L[2]),L[3]-L[4]
0 0
      )CHECK WS
      )OFF
