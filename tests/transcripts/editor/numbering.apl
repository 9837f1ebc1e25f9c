# The ∇ editor's line numbers: the prompt follows the last line stored; a line typed at a number
# that has a line after it gets a number between ([1.1], and after [1.9] the finer [1.91]); a
# number in brackets moves there, and text after it is stored there. When no number is left
# between two lines, the next line is offered for editing instead of a prompt. Numbers run to
# 32766 and may have fractions there too.
CLEAR WS
      ∇Z←AVG X;N
[1]   «N←⍴X»
[2]   «Z←(+/X)÷N»
[3]   «[1]»
[1]   «N←⍴,X»
[1.1] «[1.9]⍝ count»
[1.91] «Z←0»
[1.92] «[3.25]Z←Z⌊100»
[3.26] «Z←Z⌈¯100»
[3.27] «[5]Z←Z»
[6]   «[2]»
[2]   «Z←(+/X)÷N»
[3]   «[32766]Z←Z»
[32766.1] «[⎕]»
    ∇
[0]   Z←AVG X;N
[1]   N←⍴,X
[1.9] ⍝ count
[1.91]  Z←0
[2]   Z←(+/X)÷N
[3.25]  Z←Z⌊100
[3.26]  Z←Z⌈¯100
[5]   Z←Z
[32766]  Z←Z
[32766.1] «[∆1.91 32766]»
[32766.1] «∇»
      AVG 1 2 3 4
2.5
      ⎕CR 'AVG'
»Z←AVG X;N
»N←⍴,X    
»⍝ count  
»Z←(+/X)÷N
»Z←Z⌊100  
»Z←Z⌈¯100 
»Z←Z      
      A←⎕CR 'AVG'
      ∇AVG
[7]   «[3.5]Z←Z+0»
[3.6] «[⎕3-]»
    ∇
[3]   Z←(+/X)÷N
[3.5]  Z←Z+0
[4]   Z←Z⌊100
[5]   Z←Z⌈¯100
[6]   Z←Z
[7]   «[1.0001]N←N»
[1.0002] «[1.0001]⍝ again»
[1.0002] «[→]»
      A≡⎕CR 'AVG'
1
      ∇P
[1]   «A←1»
[2]   «B←2»
[3]   «[1.9999]C←3»
[2]   B←2
«B←22»
[3]   «∇»
      ⎕CR 'P'
»P   
»A←1 
»C←3 
»B←22
