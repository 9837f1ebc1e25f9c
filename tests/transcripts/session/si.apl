CLEAR WS
      )SI
      )SI 0
      )SIS
      )RESET
      ⎕FX 'F X' 'A←1' 'B←2' 'C←1÷X' 'D←4'
F
      ⎕FX 'G;K' 'K←1' 'K←K+''a''' 'K'
G
      F 0
DOMAIN ERROR
F[3] C←1÷X
»      ^ ^
      )SI
F[3]
*
      )SI 1
F[3]
      G
DOMAIN ERROR
G[2] K←K+'a'
»      ^ ^
      )SI
G[2]
*
F[3]
*
      )SI 3
G[2]
*
F[3]
      )SIS
G[2] K←K+'a'
»      ^ ^
* G
  ^
F[3] C←1÷X
»      ^ ^
* F 0
  ^
      )SIS 1
G[2] K←K+'a'
»      ^ ^
      )SINL
G[2]
     K
*
F[3]
     X
*
      )SI 2 x
INCORRECT COMMAND
      )SI 1x
INCORRECT COMMAND
      )SIS 99999
INCORRECT COMMAND
      )si
G[2]
*
F[3]
*
      )SI ⍝ a comment
G[2]
*
F[3]
*
      )RESET 1
      )SI
F[3]
*
      )SIC 0
      )SI
F[3]
*
      )RESET 1 2
INCORRECT COMMAND
      )SIC
      )SI
      1÷0
DOMAIN ERROR
»      1÷0
»      ^^
      )SI
*
      )SIS
* 1÷0
  ^^
      G
DOMAIN ERROR
G[2] K←K+'a'
»      ^ ^
      )SI
G[2]
*
*
      )RESET
      )SI
      ⎕FX 'L;AAAAAAAA;BBBBBBBB;CCCCCCCC;DDDDDDDD' 'AAAAAAAA←⎕' '1÷0'
L
      ⎕PW←30
      L
⎕:
      )SI
L[1]
*
⎕:
      )SINL
L[1]
     AAAAAAAA BBBBBBBB
CCCCCCCC DDDDDDDD
*
⎕:
      )RESET
      ⎕PW←79
      )SI
      ⎕FX 'H' 'A←0' 'J A'
H
      ⎕FX 'J X' 'Y←2' 'Y←1÷X'
J
      ⎕FX 'K' 'H'
K
      R←⎕EC 'K'
      R
 0  5 4  DOMAIN ERROR 
»         J[2] Y←1÷X   
»               ^ ^    
»         H[2] J A     
»              ^       
»         K[1] H       
»              ^       
      '⎕EM' ⎕EA 'H'
DOMAIN ERROR
J[2] Y←1÷X  
»      ^ ^   
H[2] J A    
     ^      
      )SI
      ⎕FX 'Q' 'A←⎕' 'A'
Q
      ⎕EC 'Q'
⎕:
      )SI
Q[1]
*
⎕:
      )RESET
INCORRECT COMMAND
⎕:
      5
5
 3  0 0    
      )SI
      )OFF
