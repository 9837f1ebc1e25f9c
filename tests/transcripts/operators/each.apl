# Each: scalar extension, conformance, derived and non-scalar operands
CLEAR WS
      1 2 3+¨4
5 6 7
      4+¨1 2 3
5 6 7
      1 2+¨3 4
4 6
      (1 0/5 5)+¨1 2
6 7
      M←(0 3)∘.+1 2 3
      M+¨1 2
RANK ERROR
      1 2+¨1 2 3
LENGTH ERROR
      +/¨(1 2)(3 4 5)
3 12
      2⊥¨(1 0 1)(1 1)
5 3
      ⍕¨1 22
 1 22 
      X←0/1
      +¨X

      2 3+¨X
LENGTH ERROR
      1¨2
DOMAIN ERROR
      )OFF
