# ⎕EA and ⎕EC catch errors raised inside operators with primitive operands, also nested, inside a
# function and in the answer to ⎕; the session never stays in ⎕ input afterwards.
CLEAR WS
      '7' ⎕EA '+/1 ''a'''
7
      '7' ⎕EA '+\1 ''a'''
7
      '7' ⎕EA '+¨1 ''a'''
7
      '7' ⎕EA '1 2∘.+1 ''a'''
7
      '7' ⎕EA '1 2+.×1 ''a'''
7
      '7' ⎕EA '1 1⍉¨1 2'
7
      '7' ⎕EA '+/[3]1 2'
7
      '7' ⎕EA '+/⍎''1 ''''a'''''''
7
      ⎕EC '+/1 ''a'''
 0  5 4  DOMAIN ERROR  
»               +/1 'a' 
»               ^       
      2+3
5
      ⎕EC '1 2+.×1 ''a'''
 0  5 4  DOMAIN ERROR      
»               1 2+.×1 'a' 
»               ^           
      ⎕EC '1 1⍉¨1 2'
 0  5 3  LENGTH ERROR   
»               1 1⍉¨1 2 
»               ^        
      '8' ⎕EA '''7'' ⎕EA ''+/1 ''''a'''''''
7
      '8' ⎕EA '''+/1 ''''b'''''' ⎕EA ''+/1 ''''a'''''''
8
      ⎕EC '⎕EC ''+¨1 ''''a'''''''
 1  0 0   0  5 4  DOMAIN ERROR   
»                        +¨1 'a'  
»                        ^        
      ⎕EC '''7'' ⎕EA ''+/1 ''''a'''''''
 1  0 0  7 
      ⎕EC '''+\1 ''''b'''''' ⎕EA ''+/1 ''''a'''''''
 0  5 4  DOMAIN ERROR  
»               +\1 'b' 
»               ^       
      3×4
12
      )SI
      ⎕FX 'Z←F' 'Z←''7'' ⎕EA ''+/1 ''''a''''''' 'Z←Z,''8'' ⎕EA ''1 2∘.+1 ''''a'''''''
F
      F
7 8
      ⎕FX 'Z←G' 'Z←⎕EC ''+¨1 ''''a'''''''
G
      G
 0  5 4  DOMAIN ERROR  
»               +¨1 'a' 
»               ^       
      )SI
      1+⎕
⎕:
      +/1 'a'
DOMAIN ERROR
»      +/1 'a'
»      ^
⎕:
      2
3
      '9' ⎕EA '⎕FX¨1 2'
9
      '9' ⎕EA '1 ⎕ES¨5'
9
      )SI
