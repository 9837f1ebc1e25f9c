# CLASS and STYLE of every control kind through processor 145, headless: each kind made with
# style words and read back; setting either is accepted and changes nothing.
CLEAR WS
      145 ⎕SVO 'G'
1
      ⎕FX 'WAIT' 'L:→(2=⎕SVO ''G'')/0' 'X←⎕DL 0.05' '→L'
WAIT
      ⎕FX 'R←REQ X' 'G←X' 'R←G'
REQ
      ⎕FX 'R←W GET K' 'R←REQ ''AplGetProperty'' W K 0' 'R←(1+∨/0≠2↑R)⊃(4⊃3⊃R)(2↑R)'
GET
      ⎕FX 'R←W SET KV' 'R←2↑REQ ''AplSetProperty'' W (1⊃KV) (2⊃KV)'
SET
      ⎕FX 'R←D MAKE CS' 'R←2⊃REQ ''AplCreateControl'' D (1⊃CS) (2⊃CS) 0'
MAKE
      WAIT
      D←2⊃REQ 'WinCreateDlg' 1 1 0 'visible sizeborder min max' 0
      ⍝ CLASS and STYLE of every control kind, as made with its style words.
      K←('push button' '')('push button' 'default invisible nogroup notabstop')('check box' '3state noauto')('radio button' '')
      K←K,('group box' '')('entry field' 'right readonly')('MLE' 'wordwrap vscroll')('text' 'center border')
      K←K,('rectangle' 'halftone')('frame' 'background')('list box' 'multiplesel sort')('combo box' 'dropdownlist sort')
      K←K,('scroll bar' 'vertical')('slider' 'vertical left')('spin button' 'numeric center')
      K←K,('date' 'longdate checkbox')('time' '')('month' 'multiplesel weeknumbers')('listview' 'editlabels singlesel')
      K←K,('treeview' 'hasbuttons haslines')('tab' 'multiplelines')
      K←K,('progress bar' 'smooth invisible nogroup notabstop')('custom' 'border vscroll')
      W←D MAKE¨K
      0∊W
0
      ⍉⊃(1⊃¨K)(W GET¨⊂'CLASS')(W GET¨⊂'STYLE')
 push button  Push button                                       
 push button  Push button   DEFAULT INVISIBLE NOGROUP NOTABSTOP 
 check box    Check box     3STATE NOAUTO                       
 radio button Radio button                                      
 group box    Group box                                         
 entry field  Entry field   RIGHT READONLY                      
 MLE          MLE           WORDWRAP VSCROLL                    
 text         Text          BORDER CENTER                       
 rectangle    Rectangle     HALFTONE                            
 frame        Frame         BACKGROUND                          
 list box     List box      MULTIPLESEL SORT                    
 combo box    Combo box     DROPDOWNLIST SORT                   
 scroll bar   Scroll bar    VERTICAL                            
 slider       Slider        VERTICAL LEFT                       
 spin button  Spin button   NUMERIC CENTER                      
 date         Date          LONGDATE CHECKBOX                   
 time         Time                                              
 month        Month         MULTIPLESEL WEEKNUMBERS             
 listview     Listview      EDITLABELS SINGLESEL                
 treeview     Treeview      HASBUTTONS HASLINES                 
 tab          Tab           MULTIPLELINES                       
 progress bar Progress bar  SMOOTH INVISIBLE NOGROUP NOTABSTOP  
 custom       Custom        BORDER VSCROLL                      
      D GET 'CLASS'
Dialog
      D GET 'STYLE'
SIZEBORDER MAX MIN VISIBLE
      ⍝ Setting either is accepted and changes nothing.
      (1⊃W) SET 'STYLE' 'MIN MAX'
0 0
      (1⊃W) SET 'CLASS' 'Slider'
0 0
      (1⊃W) GET 'CLASS'
Push button
      ⍝ The desktop has neither.
      1 GET 'CLASS'
0 2
