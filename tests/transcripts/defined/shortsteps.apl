# Statements the analyser reduces by its short steps (one-element integer arithmetic and
# comparisons, small constants, parentheses, a defined function's call, an assignment), run once
# as they stand and once with the primitive trace on, which sends each call the general way: the
# same values, the same errors with their carets, names read through an association or a share,
# a suspended recursion resumed, and a sound heap.
# args: -id 1371
CLEAR WS
      ⎕FX 'Z←FIB N' '→(N<2)/L' 'Z←(FIB N-1)+FIB N-2' '→0' 'L:Z←N'
FIB
      ⎕FX 'Z←NEG N' 'Z←0-N'
NEG
      ⎕FX 'Z←A ADD B' 'Z←A+B'
ADD
      N←5 ⋄ X←10 20 30 ⋄ Y←2 ⋄ E←⍳0 ⋄ H←1.5
      (('I4 0' 0) 15) ⎕NA 'S'
1
      S←5 ⋄ W←6
      0 ⎕SVO 'W'
0
      C←'FIB 3' '(1+2)×3' 'N-N' '(N+1),N' 'X[1+1]' 'X[N-3]←7' 'X' '(0=0)+(1=1)' '(0=0)×1=1' '(1=1)-0=0'
      C←C,'2147483647+1' '¯2147483647-2' '¯2147483647-1' '¯2147483648+0' '46341×46341' '¯65536×32768' '1+2+''a''' '''a''+1+2'
      C←C,'Z←Y×Y+1' 'Z' '(1+2) 3' '1 (2+3)' 'NEG 1+2' '(NEG 1)-NEG 2' '1+E' 'E-1' 'H+1' '1×H' '(,1)+1' '1+1 1⍴2'
      C←C,'3<2+2' '1=1.0000000000001' '2>E' 'Y←Y-1' 'Y' '1÷0' '(1+2' 'NEG' '+/1 2+3' '(FIB 2)-FIB 1' 'N NEG N+1'
      C←C,'S+1' 'S-S' '1+S' '(S+1)-S' 'S<6' 'W-1' 'W-W' '(W+1)×W' 'S+W' 'S←S+1' 'S+0' 'W←W-1' 'W' 'E←E' 'FIB←1' 'L←1+1' 'L'
      C←C,'1+0' '0×1' '1-1' '4095+4095' '((N))' '((1))+((2))' '(N)-(N)' 'N←N' 'N' 'Z←(N-1)+N-2' 'Z' '(S)+(W)' '(1+2)×(3'
      C←C,'ADD/1 2 3' 'FIB¨⍳5' '1 ADD¨2 3' '(1+2)ADD 3' '(N-1)ADD¨N-2' '1+2)' 'V←0' '(V)←1' 'V' '(1+2)←3' '(S)←S+1' 'S'
      C←C,'⍎¨''1+2'' ''2×3+1''' '(⍳3)∘.ADD N-3' '1 2 ADD.×N-1'
      R1←⎕EC¨C
      )CHECK TRACE EXEC
      N←5 ⋄ X←10 20 30 ⋄ Y←2 ⋄ S←5 ⋄ W←6 ⋄ ⎕EX 'L'
AN K
1
      R2←⎕EC¨C
AN ¨
AN U
AN x
AN <
AN /
AN -
AN x
AN <
AN /
AN -
AN x
AN <
AN /
AN -
AN x
AN <
AN /
AN -
AN x
AN <
AN /
AN +
AN +
AN U
AN +
AN ×
AN U
AN -
AN U
AN +
AN ,
AN U
AN +
AN U
AN -
AN U
AN U
AN =
AN =
AN +
AN U
AN =
AN =
AN ×
AN U
AN =
AN =
AN -
AN U
AN +
AN U
AN -
AN U
AN -
AN U
AN +
AN U
AN ×
AN U
AN ×
AN U
AN +
AN U
AN +
AN +
AN U
AN +
AN ×
AN U
AN U
AN +
AN U
AN +
AN U
AN +
AN x
AN -
AN U
AN x
AN -
AN x
AN -
AN -
AN U
AN +
AN U
AN -
AN U
AN +
AN U
AN ×
AN U
AN ,
AN +
AN U
AN ⍴
AN +
AN U
AN +
AN <
AN U
AN =
AN U
AN >
AN U
AN -
AN U
AN U
AN ÷
AN U
AN +
AN U
AN U
AN +
AN /
AN U
AN x
AN <
AN /
AN x
AN <
AN /
AN -
AN x
AN <
AN /
AN -
AN x
AN <
AN /
AN +
AN -
AN U
AN +
AN x
AN U
AN +
AN U
AN -
AN U
AN +
AN U
AN +
AN -
AN U
AN <
AN U
AN -
AN U
AN -
AN U
AN +
AN ×
AN U
AN +
AN U
AN +
AN U
AN +
AN U
AN -
AN U
AN U
AN U
AN U
AN +
AN U
AN U
AN +
AN U
AN ×
AN U
AN -
AN U
AN +
AN U
AN U
AN +
AN U
AN -
AN U
AN U
AN U
AN -
AN -
AN +
AN U
AN U
AN +
AN U
AN U
AN /
AN x
AN +
AN x
AN +
AN U
AN ⍳
AN ¨
AN x
AN <
AN /
AN x
AN <
AN /
AN -
AN x
AN <
AN /
AN -
AN x
AN <
AN /
AN +
AN x
AN <
AN /
AN -
AN x
AN <
AN /
AN -
AN x
AN <
AN /
AN -
AN x
AN <
AN /
AN -
AN x
AN <
AN /
AN +
AN +
AN x
AN <
AN /
AN -
AN x
AN <
AN /
AN -
AN x
AN <
AN /
AN -
AN x
AN <
AN /
AN +
AN -
AN x
AN <
AN /
AN -
AN x
AN <
AN /
AN -
AN x
AN <
AN /
AN -
AN x
AN <
AN /
AN -
AN x
AN <
AN /
AN +
AN +
AN +
AN x
AN <
AN /
AN -
AN x
AN <
AN /
AN -
AN x
AN <
AN /
AN -
AN x
AN <
AN /
AN -
AN x
AN <
AN /
AN -
AN x
AN <
AN /
AN +
AN +
AN -
AN x
AN <
AN /
AN -
AN x
AN <
AN /
AN -
AN x
AN <
AN /
AN -
AN x
AN <
AN /
AN +
AN -
AN x
AN <
AN /
AN -
AN x
AN <
AN /
AN -
AN x
AN <
AN /
AN -
AN x
AN <
AN /
AN -
AN x
AN <
AN /
AN +
AN +
AN +
AN +
AN U
AN ¨
AN x
AN +
AN x
AN +
AN U
AN +
AN x
AN +
AN U
AN -
AN -
AN ¨
AN x
AN +
AN U
AN +
AN U
AN U
AN U
AN U
AN U
AN +
AN U
AN U
AN ¨
AN ⍎
AN +
AN ⍎
AN +
AN ×
AN U
AN -
AN ⍳
AN .
AN x
AN +
AN x
AN +
AN x
AN +
AN U
AN -
AN .
AN ×
AN /
AN x
AN +
      )CHECK TRACE OFF
      R1≡R2
1
      (⍳⍴R1),[1.5]R1
  1   1  0 0  2                
  2   1  0 0  9                
  3   1  0 0  0                
  4   1  0 0  6 5              
  5   1  0 0  20               
  6   2  0 0  7                
  7   1  0 0  10 7 30          
  8   1  0 0  2                
  9   1  0 0  1                
 10   1  0 0  0                
 11   1  0 0  2147483648       
 12   1  0 0  ¯2147483649      
 13   1  0 0  ¯2147483648      
 14   1  0 0  ¯2147483648      
 15   1  0 0  2147488281       
 16   1  0 0  ¯2147483648      
 17   0  5 4  DOMAIN ERROR     
»                    1+2+'a'    
»                     ^ ^       
 18   0  5 4  DOMAIN ERROR     
»                    'a'+1+2    
»                    ^  ^       
 19   2  0 0  6                
 20   1  0 0  6                
 21   1  0 0  3 3              
 22   1  0 0  1 5              
 23   1  0 0  ¯3               
 24   1  0 0  1                
 25   1  0 0                   
 26   1  0 0                   
 27   1  0 0  2.5              
 28   1  0 0  1.5              
 29   1  0 0  2                
 30   1  0 0   3               
 31   1  0 0  1                
 32   1  0 0  1                
 33   1  0 0                   
 34   2  0 0  1                
 35   1  0 0  1                
 36   0  5 4  DOMAIN ERROR     
»                    1÷0        
»                    ^^         
 37   0  2 2  SYNTAX ERROR     
»                    (1+2       
»                    ^ ^        
 38   0  2 1  SYNTAX ERROR     
»                    NEG        
»                    ^          
 39   1  0 0  9                
 40   1  0 0  0                
 41   0  5 1  VALENCE ERROR    
»                    N NEG N+1  
»                    ^ ^        
 42   1  0 0  6                
 43   1  0 0  0                
 44   1  0 0  6                
 45   1  0 0  1                
 46   1  0 0  1                
 47   1  0 0  5                
 48   1  0 0  0                
 49   1  0 0  42               
 50   1  0 0  11               
 51   2  0 0  6                
 52   1  0 0  6                
 53   2  0 0  5                
 54   1  0 0  5                
 55   2  0 0                   
 56   0  2 2  SYNTAX ERROR     
»                    FIB←1      
»                    ^  ^       
 57   2  0 0  2                
 58   1  0 0  2                
 59   1  0 0  1                
 60   1  0 0  0                
 61   1  0 0  0                
 62   1  0 0  8190             
 63   1  0 0  5                
 64   1  0 0  3                
 65   1  0 0  0                
 66   2  0 0  5                
 67   1  0 0  5                
 68   2  0 0  7                
 69   1  0 0  7                
 70   1  0 0  11               
 71   0  2 2  SYNTAX ERROR     
»                    (1+2)×(3   
»                          ^    
 72   1  0 0  6                
 73   1  0 0  1 1 2 3 5        
 74   1  0 0  3 4              
 75   1  0 0  6                
 76   1  0 0  7                
 77   0  2 2  SYNTAX ERROR     
»                    1+2)       
»                    ^^         
 78   2  0 0  0                
 79   2  0 0  1                
 80   1  0 0  1                
 81   0  2 3  SYNTAX ERROR     
»                    (1+2)←3    
»                       ^ ^     
 82   2  0 0  7                
 83   1  0 0  7                
 84   1  0 0  3 8              
 85   1  0 0  3 4 5            
 86   1  0 0  12               
      ⎕CT←'X'
      1<2
⎕CT ERROR
»      1<2
»      ^^
      N<N+1
⎕CT ERROR
»      N<N+1
»      ^^
      1+2
3
      ⎕CT←1E¯14
      ⎕FX 'Z←G N' '→(N<2)/L' 'Z←(G N-1)+G N-2' '→0' 'L:Z←N÷OK'
G
      OK←0
      10×G 3
DOMAIN ERROR
G[4] L:Z←N÷OK
»        ^ ^
      )SI
G[4]
G[2]
*
*
*
      OK←1
      →⎕LC
20
      )SI
*
*
      )CHECK WS
      )OFF
