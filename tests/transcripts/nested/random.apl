CLEAR WS
      ⍝ Roll and deal from a known random link: the generator's own sequence.
      ⎕RL←16807
      ?2147483647 2147483647 2147483647
282475250 1622650074 984943659
      ⎕RL
984943658
      ⎕RL←16807
      ?10 10 10
2 8 5
      ⎕RL←16807
      3?100
14 76 46
      ⎕RL←16807
      10?10
9 3 5 4 8 6 2 1 10 7
      0?5

      ⎕RL
823564440
      ⎕RL←16807
      X←9999?9999
      ⎕RL
1043618065
      ⍝ A long shuffle and a long rejection run: checksums of the whole sequence.
      ⎕RL←16807
      X←100000?100000
      ⎕RL
1121266256
      +/X×⍳⍴X
2.498656884E14
      X[⍋X]≡⍳100000
1
      X←6249?100000
      ⎕RL
162091627
      +/X×⍳⍴X
9.811639929E11
      ⎕IO←0
      ⎕RL←16807
      ?10 10 10
1 7 4
      )OFF
