# Errors inside an operator's operand calls: the failing line shown without the call's caret, ⎕EA and ⍎ around them,
# ⎕ES as an operand, operands with an axis or an operator of their own; the counts stay as they were
CLEAR WS
      (1 2)(3 4)+¨(1 2 3)(4 5)
LENGTH ERROR
»      (1 2)(3 4)+¨(1 2 3)(4 5)
»      ^
      )SI
*
      )CHECK WS
      )RESET
      '⎕EM' ⎕EA '(1 2)(3 4)+¨(1 2 3)(4 5)'
LENGTH ERROR                  
»      (1 2)(3 4)+¨(1 2 3)(4 5)
»      ^                       
      ⍎'1 2+¨1 2 3'
LENGTH ERROR
»      1 2+¨1 2 3
»      ^  ^
»      ⍎'1 2+¨1 2 3'
»      ^
      )SIC
      ⎕ES¨⊂⍳0
      ⎕ES¨⊂'MY EVENT'
MY EVENT
»      ⎕ES¨⊂'MY EVENT'
»      ^
      )SIC
      A←(1 2)(3 4)
      B←2 2⍴(1 2)(3 4)(5 6)(7 8)
      A+.×¨⊂1 2
5 11
      (⊂1 2)+.×¨B
 5 11
17 23
      1 2 3∘.+¨⊂1 2
 2 3  3 4  4 5 
      +/¨A
3 7
      ,[1]¨A
 1 2  3 4 
      ⍴¨A,[0.5]¨A
 2 2  2 2 
      A⌽[1]¨⊂2 2⍴⍳4
 3 2   3 2 
 1 4   1 4 
      2 3+.(×/)(1 2)(3 4)
DOMAIN ERROR
»      2 3+.(×/)(1 2)(3 4)
»      ^  ^
      (1 2)(3 4 5)+.×(1 2)(3 4)
LENGTH ERROR
»      (1 2)(3 4 5)+.×(1 2)(3 4)
»      ^
      X←⍳3
      (+/X)←5
DOMAIN ERROR
»      (+/X)←5
»      ^^
      )SIC
      1 0÷¨0
DOMAIN ERROR
»      1 0÷¨0
»      ^
      ⎕IO←0
      ,[0]¨A
 1 2  3 4 
      ,[1]¨A
AXIS ERROR
»      ,[1]¨A
»      ^
      )CHECK WS
      A B X
  1 2  3 4     1 2  3 4    1 2 3 
»               5 6  7 8          
