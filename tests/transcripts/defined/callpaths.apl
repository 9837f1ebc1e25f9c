# A defined function named in a statement is entered directly; with the primitive trace on, its
# call goes the general way through the primitive table. Both give the same values, the same
# errors (valence, an error on the first line, a floating-point overflow) and a sound heap.
CLEAR WS
      ⎕FX 'Z←SQ R' 'Z←R×R'
SQ
      ⎕FX 'Z←L ADD R' 'Z←L+R'
ADD
      ⎕FX 'NOZ R' 'R'
NOZ
      ⎕FX 'Z←BIG R' 'Z←R×1E308'
BIG
      ⎕FX 'Z←TWO R' 'Z←SQ R' 'Z←Z,ADD/R,R'
TWO
      C←'SQ 4' '2 ADD 3' 'NOZ 5' 'X←NOZ 5' '1 SQ 2' 'BIG 10' 'SQ ''a''' 'TWO 3' '(SQ 2)ADD SQ 3'
      R1←⎕EC¨C
5
5
      )CHECK TRACE EXEC
      R2←⎕EC¨C
AN ¨
AN U
AN x
AN ×
AN U
AN x
AN +
AN U
AN x
5
AN U
AN x
5
AN U
AN x
AN U
AN x
AN ×
AN U
AN x
AN ×
AN U
AN x
AN x
AN ×
AN ,
AN /
AN x
AN +
AN ,
AN U
AN x
AN ×
AN x
AN ×
AN x
AN +
      )CHECK TRACE OFF
      R1≡R2
1
      (⍳⍴R1),[1.5]R1
 1   1  0 0  16                
 2   1  0 0  5                 
 3   3  0 0                    
 4   0  3 2  VALUE ERROR       
»                   X←NOZ 5     
»                    ^^         
 5   0  5 1  VALENCE ERROR     
»                   1 SQ 2      
»                   ^ ^         
 6   0  5 4  DOMAIN ERROR      
»             BIG[1] Z←R×1E308  
»                     ^ ^       
 7   0  5 4  DOMAIN ERROR      
»             SQ[1] Z←R×R       
»                    ^ ^        
 8   1  0 0  9 6               
 9   1  0 0  13                
      )CHECK WS
      )OFF
